#include "request.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <pelmo/bridge/bridge.h>
#include <pelmo/json/fast_read.h>
#include <pelmo/minisign/base64.h>
#include <pelmo/support/utf8.h>
#include <pelmo/url/url.h>

#include "recent_answers.h"

namespace pelmo::bridge {

namespace {

constexpr std::string_view kCallbackDesignation = "Pelmo callback";
constexpr std::string_view kErrorDesignation = "Pelmo error";
constexpr std::string_view kInvokeKeyDesignation = "Pelmo invoke key";

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

struct JsonShape {
  bool withinDepth = true;
  std::size_t widestObject = 0;  // members of the object with the most, counted by ':'
};

// Nesting depth and object widths of JSON text, outside strings; stops once too deep.
JsonShape scanJson(std::string_view text, int depthLimit) {
  JsonShape shape;
  std::vector<std::size_t> members;  // per open object or array (arrays never count)
  std::vector<bool> isObject;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (static_cast<int>(members.size()) >= depthLimit) {
          shape.withinDepth = false;
          return shape;
        }
        members.push_back(0);
        isObject.push_back(c == '{');
        break;
      case ']':
      case '}':
        if (!members.empty()) {
          members.pop_back();
          isObject.pop_back();
        }
        break;
      case ':':
        if (!members.empty() && isObject.back()) shape.widestObject = std::max(shape.widestObject, ++members.back());
        break;
      default: break;
    }
  }
  return shape;
}

// Objects keep their member order, but the ordered form finds members by a linear search, so
// building an object with very many members that way takes quadratic time. Wider objects are
// read through the sorted form instead (their members then arrive sorted by name).
constexpr std::size_t kMaxOrderedObjectMembers = 1000;

Error missingHeader(std::string_view name) { return fail("missing " + std::string(name) + " header"); }

Result<std::string> readTextHeader(const host::Headers& headers, std::string_view name, std::string_view designation) {
  const std::string* value = host::findHeader(headers, name);
  if (!value) return missingHeader(name);
  if (!isVisibleAscii(*value)) return fail(std::string(designation) + " header value must be a string");
  return *value;
}

Result<std::uint32_t> readIdHeader(const host::Headers& headers, std::string_view name, std::string_view designation) {
  auto text = readTextHeader(headers, name, designation);
  if (!text) return fail(text.error());
  std::uint32_t id = 0;
  if (!parseU32(*text, id)) return fail(std::string(designation) + " header value must be a numeric string");
  return id;
}

// The Origin header as a URL's href, remembered per thread (requests are parsed on the main
// loop and on workers).
std::optional<std::string> originHref(const std::string& origin) {
  thread_local RecentAnswers<std::string, 4> remembered;
  if (const std::string* href = remembered.find(origin)) return *href;
  auto parsed = url::Url::parse(origin);
  if (!parsed) return std::nullopt;
  std::string href = parsed->href();
  remembered.remember(origin, href);
  return href;
}

}  // namespace

bool parseU32(std::string_view text, std::uint32_t& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 0xFFFFFFFFu) return false;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool isVisibleAscii(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

std::string mediaTypeEssence(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size() && isBlank(value[i])) ++i;
  std::size_t typeStart = i;
  while (i < value.size() && isTokenChar(static_cast<unsigned char>(value[i]))) ++i;
  if (i == typeStart || i >= value.size() || value[i] != '/') return {};
  ++i;
  std::size_t subtypeStart = i;
  while (i < value.size() && isTokenChar(static_cast<unsigned char>(value[i]))) ++i;
  if (i == subtypeStart) return {};
  std::string essence(value.substr(typeStart, i - typeStart));
  // Parameters: *( OWS ";" OWS [ token "=" ( token / quoted-string ) ] ) OWS
  while (true) {
    while (i < value.size() && isBlank(value[i])) ++i;
    if (i == value.size()) break;
    if (value[i] != ';') return {};
    ++i;
    while (i < value.size() && isBlank(value[i])) ++i;
    if (i == value.size() || value[i] == ';') continue;
    std::size_t nameStart = i;
    while (i < value.size() && isTokenChar(static_cast<unsigned char>(value[i]))) ++i;
    if (i == nameStart || i == value.size() || value[i] != '=') return {};
    ++i;
    if (i < value.size() && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < value.size()) {
        char c = value[i++];
        if (c == '\\' && i < value.size()) ++i;
        else if (c == '"') {
          closed = true;
          break;
        }
      }
      if (!closed) return {};
    } else {
      std::size_t valueStart = i;
      while (i < value.size() && isTokenChar(static_cast<unsigned char>(value[i]))) ++i;
      if (i == valueStart) return {};
    }
  }
  for (char& c : essence) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return essence;
}

std::string commandFromIpcUri(std::string_view uri) {
  std::size_t colon = uri.find(':');
  std::string_view rest = colon == std::string_view::npos ? uri : uri.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  std::size_t end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);

  return utf8::replaceInvalid(url::percentDecode(rest));
}

std::string jsonErrorText(const std::exception& error) {
  std::string_view text = error.what();
  if (text.substr(0, 16) == "[json.exception.") {
    std::size_t close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

namespace {

// The fast reader with the request limits, `depth` levels deep at most; nothing for what it
// leaves to the full parse.
std::optional<host::Json> readJsonFast(std::string_view text, std::size_t depth) {
  // The payload of every call without arguments.
  if (text == "{}") return host::Json::object();
  return json::readFast(text, json::FastReadLimits{depth, kMaxOrderedObjectMembers});
}

}  // namespace

Result<host::Json> parseJson(std::string_view text) {
  if (auto value = readJsonFast(text, kMaxJsonDepth)) return std::move(*value);
  // Text the fast reader leaves: nlohmann's parser reads it or words the error.
  JsonShape shape = scanJson(text, kMaxJsonDepth);
  if (!shape.withinDepth) {
    return fail("parse error: JSON nesting is deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  try {
    if (shape.widestObject > kMaxOrderedObjectMembers) {
      return host::Json(nlohmann::json::parse(text.begin(), text.end()));
    }
    return host::Json::parse(text.begin(), text.end());
  } catch (const std::exception& error) {
    return fail(jsonErrorText(error));
  }
}

Result<BridgeRequest> parseIpcRequest(host::IpcRequest& request) {
  BridgeRequest parsed;
  parsed.command = commandFromIpcUri(request.uri);

  std::string contentType = "application/octet-stream";
  if (const std::string* header = host::findHeader(request.headers, "Content-Type")) {
    contentType = mediaTypeEssence(*header);
    if (contentType.empty()) return fail("unknown content type");
  }

  auto key = readTextHeader(request.headers, kInvokeKeyHeader, kInvokeKeyDesignation);
  if (!key) return fail(key.error());
  parsed.invokeKey = std::move(*key);

  const std::string* origin = host::findHeader(request.headers, "Origin");
  if (!origin) return fail("missing Origin header");
  if (!isVisibleAscii(*origin)) return fail("Origin header value must be a string");
  auto pageUrl = originHref(*origin);
  if (!pageUrl) return fail("Origin header is not a valid URL");
  parsed.pageUrl = std::move(*pageUrl);

  auto callback = readIdHeader(request.headers, kCallbackHeader, kCallbackDesignation);
  if (!callback) return fail(callback.error());
  parsed.callback = *callback;
  auto error = readIdHeader(request.headers, kErrorHeader, kErrorDesignation);
  if (!error) return fail(error.error());
  parsed.error = *error;

  if (contentType == "application/octet-stream") {
    parsed.payload = std::move(request.body);
  } else if (contentType == "application/json") {
    if (request.body.empty()) {
      parsed.payload = host::Json::object();
    } else {
      auto body = parseJson(std::string_view(reinterpret_cast<const char*>(request.body.data()), request.body.size()));
      if (!body) return fail(body.error());
      parsed.payload = std::move(*body);
    }
  } else {
    return fail("content type " + contentType + " is not implemented");
  }
  parsed.headers = std::move(request.headers);
  return parsed;
}

namespace {

Result<std::uint32_t> readIdMember(const host::Json& message, const char* name) {
  auto found = message.find(name);
  if (found == message.end()) return fail(std::string("missing field `") + name + "`");
  if (!found->is_number_unsigned() || found->get<std::uint64_t>() > 0xFFFFFFFFu) {
    return fail(std::string("invalid value for field `") + name + "`: expected an unsigned 32-bit integer");
  }
  return found->get<std::uint32_t>();
}

}  // namespace

namespace {

// Takes `literal` off the front of `text`.
bool take(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

// Takes `literal` off the end of `text`.
bool takeSuffix(std::string_view& text, std::string_view literal) {
  if (!text.ends_with(literal)) return false;
  text.remove_suffix(literal.size());
  return true;
}

// A byte that a JSON string holds as itself and that needs no decoding: visible ASCII other
// than the backslash (the caller finds the closing quote).
bool isPlainStringByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte != '\\' && byte >= 0x20 && byte <= 0x7E;
}

// A string member's value made of plain bytes only, up to its closing quote.
bool takePlainString(std::string_view& text, std::string& out) {
  std::size_t end = 0;
  while (end < text.size() && text[end] != '"') {
    if (!isPlainStringByte(text[end])) return false;
    ++end;
  }
  if (end == text.size()) return false;
  out.assign(text.substr(0, end));
  text.remove_prefix(end + 1);
  return true;
}

// An unsigned 32-bit integer in JSON's form (digits only, no leading zero).
bool takeId(std::string_view& text, std::uint32_t& out) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || (digits > 1 && text[0] == '0') || !parseU32(text.substr(0, digits), out)) return false;
  text.remove_prefix(digits);
  return true;
}

// The end of the options of a call whose payload is raw bytes.
constexpr std::string_view kBytesEncodingTail = ",\"payloadEncoding\":\"base64\"}";

}  // namespace

std::optional<BridgeRequest> readTransportMessage(std::string_view text) {
  BridgeRequest parsed;
  if (!take(text, "{\"cmd\":\"") || !takePlainString(text, parsed.command)) return std::nullopt;
  if (!take(text, ",\"callback\":") || !takeId(text, parsed.callback)) return std::nullopt;
  if (!take(text, ",\"error\":") || !takeId(text, parsed.error)) return std::nullopt;
  if (!take(text, ",\"payload\":")) return std::nullopt;

  // From the end: the key member, then the options the transport writes for a call without any.
  // The key holds no quote, so its opening quote is the last one left.
  constexpr std::string_view keyName = ",\"__PELMO_INVOKE_KEY__\":";
  static_assert(keyName.substr(2, keyName.size() - 4) == kChannelKeyProperty);
  if (!takeSuffix(text, "\"}")) return std::nullopt;
  std::size_t keyStart = text.rfind('"');
  if (keyStart == std::string_view::npos) return std::nullopt;
  std::string_view keyText = text.substr(keyStart + 1);
  text = text.substr(0, keyStart);
  if (!takeSuffix(text, keyName) || !std::all_of(keyText.begin(), keyText.end(), isPlainStringByte)) {
    return std::nullopt;
  }
  parsed.invokeKey.assign(keyText);
  bool bytes = false;
  if (takeSuffix(text, kBytesEncodingTail)) bytes = true;
  else if (!takeSuffix(text, "}")) return std::nullopt;
  if (takeSuffix(text, ",\"options\":{\"customProtocolIpcBlocked\":true")) {
    parsed.schemeBlocked = true;
  } else if (!takeSuffix(text, ",\"options\":{\"customProtocolIpcBlocked\":false")) {
    return std::nullopt;
  }

  // What is left is the payload, which must be one value by itself: base64 text in quotes for
  // bytes, else JSON one level below the envelope (so its depth limit is one less).
  if (bytes) {
    if (!take(text, "\"") || !takeSuffix(text, "\"")) return std::nullopt;
    auto decoded = base64::decode(text);
    if (!decoded) return std::nullopt;
    parsed.payload = std::move(*decoded);
    return parsed;
  }
  auto payload = readJsonFast(text, kMaxJsonDepth - 1);
  if (!payload) return std::nullopt;
  parsed.payload = std::move(*payload);
  return parsed;
}

Result<BridgeRequest> parseChannelMessage(std::string_view text, std::string pageUrl) {
  if (auto parsed = readTransportMessage(text)) {
    parsed->pageUrl = std::move(pageUrl);
    return std::move(*parsed);
  }
  return parseChannelMessageInFull(text, std::move(pageUrl));
}

Result<BridgeRequest> parseChannelMessageInFull(std::string_view text, std::string pageUrl) {
  auto parsedText = parseJson(text);
  if (!parsedText) return fail(parsedText.error());
  host::Json& message = *parsedText;
  if (!message.is_object()) return fail("invalid message: expected a JSON object");

  BridgeRequest parsed;
  parsed.pageUrl = std::move(pageUrl);
  auto cmd = message.find("cmd");
  if (cmd == message.end()) return fail("missing field `cmd`");
  if (!cmd->is_string()) return fail("invalid value for field `cmd`: expected a string");
  parsed.command = std::move(cmd->get_ref<std::string&>());

  auto callback = readIdMember(message, "callback");
  if (!callback) return fail(callback.error());
  parsed.callback = *callback;
  auto error = readIdMember(message, "error");
  if (!error) return fail(error.error());
  parsed.error = *error;

  // A message without the key is dispatched with an empty one and dropped there.
  auto key = message.find(kChannelKeyProperty);
  if (key != message.end() && key->is_string()) parsed.invokeKey = std::move(key->get_ref<std::string&>());

  bool bytes = false;
  auto options = message.find("options");
  if (options != message.end() && options->is_object()) {
    auto headers = options->find("headers");
    if (headers != options->end() && headers->is_object()) {
      for (auto& [name, value] : headers->items()) {
        if (value.is_string()) parsed.headers.emplace_back(name, value.get<std::string>());
      }
    }
    auto blocked = options->find("customProtocolIpcBlocked");
    parsed.schemeBlocked = blocked != options->end() && blocked->is_boolean() && blocked->get<bool>();
    auto encoding = options->find("payloadEncoding");
    bytes = encoding != options->end() && *encoding == "base64";
  }

  auto payload = message.find("payload");
  if (bytes) {
    if (payload == message.end() || !payload->is_string()) {
      return fail("invalid value for field `payload`: expected the base64 text of the bytes");
    }
    auto decoded = base64::decode(payload->get_ref<const std::string&>());
    if (!decoded) return fail("invalid value for field `payload`: " + decoded.error());
    parsed.payload = std::move(*decoded);
  } else if (payload == message.end()) {
    parsed.payload = host::Json::object();
  } else {
    parsed.payload = std::move(*payload);
  }
  return parsed;
}

}  // namespace pelmo::bridge
