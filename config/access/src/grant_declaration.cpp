#include <pelmo/config/grant_declaration.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pelmo/process/os_error.h>
#include <pelmo/urlpattern/url_pattern.h>

namespace pelmo::config {
namespace {

using Json = nlohmann::json;

const char* const kContextForm = "(\"local\" or {\"remote\": pattern})";

Result<std::vector<std::string>> readLabels(const Json& grant, const char* key, const std::string& where) {
  std::vector<std::string> labels;
  auto found = grant.find(key);
  if (found == grant.end()) return labels;
  const std::string at = where + "." + key;
  if (!found->is_array()) return fail(at + " must be an array of strings");
  for (std::size_t i = 0; i < found->size(); ++i) {
    const Json& label = (*found)[i];
    const std::string item = at + "[" + std::to_string(i) + "]";
    if (!label.is_string()) return fail(item + " must be a string");
    if (label.get_ref<const std::string&>().empty()) return fail(item + " is empty");
    labels.push_back(label.get<std::string>());
  }
  return labels;
}

Result<std::optional<std::string>> readContext(const Json& grant, const std::string& where) {
  auto context = grant.find("context");
  if (context == grant.end()) return fail(where + ".context is missing " + kContextForm);
  const std::string wrong = where + ".context must be \"local\" or {\"remote\": pattern}";
  if (context->is_string()) {
    if (context->get_ref<const std::string&>() != "local") return fail(wrong);
    return std::optional<std::string>();
  }
  if (!context->is_object() || context->size() != 1) return fail(wrong);
  auto remote = context->find("remote");
  if (remote == context->end() || !remote->is_string()) return fail(wrong);
  const std::string& pattern = remote->get_ref<const std::string&>();
  if (pattern.empty()) return fail(where + ".context.remote is empty");
  if (auto compiled = urlpattern::UrlPattern::create(pattern); !compiled) {
    return fail(where + ".context.remote \"" + pattern + "\": " + compiled.error());
  }
  return std::optional<std::string>(pattern);
}

Result<GrantDeclaration> readGrant(const Json& grant, const std::string& where, bool allow) {
  if (!grant.is_object()) return fail(where + " must be an object");
  for (const auto& [member, value] : grant.items()) {
    if (member != "command" && member != "context" && member != "windows" && member != "webviews") {
      return fail(where + " has an unknown member \"" + member + "\"");
    }
  }
  GrantDeclaration entry;
  auto command = grant.find("command");
  if (command == grant.end() || !command->is_string()) return fail(where + ".command must be a string");
  entry.command = command->get<std::string>();
  if (entry.command.empty()) return fail(where + ".command is empty");
  auto context = readContext(grant, where);
  if (!context) return fail(context.error());
  entry.remote = std::move(*context);
  auto windows = readLabels(grant, "windows", where);
  if (!windows) return fail(windows.error());
  entry.windows = std::move(*windows);
  auto webviews = readLabels(grant, "webviews", where);
  if (!webviews) return fail(webviews.error());
  entry.webviews = std::move(*webviews);
  // A denial applies to every page of its context; only grants need labels.
  if (allow && entry.windows.empty() && entry.webviews.empty()) {
    return fail(where + " covers no window and no web view");
  }
  return entry;
}

Result<std::vector<GrantDeclaration>> readList(const Json& declaration, const char* name) {
  std::vector<GrantDeclaration> grants;
  auto list = declaration.find(name);
  if (list == declaration.end()) return grants;
  if (!list->is_array()) return fail(std::string("\"") + name + "\" must be an array of grants");
  const bool allow = std::string_view(name) == "allow";
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto grant = readGrant((*list)[i], std::string(name) + "[" + std::to_string(i) + "]", allow);
    if (!grant) return fail(grant.error());
    grants.push_back(std::move(*grant));
  }
  return grants;
}

// The parser's message without its "[json.exception.<kind>.<n>] " tag.
std::string parserMessage(const std::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    if (std::size_t close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

}  // namespace

Result<GrantDeclarations> readGrantDeclaration(const nlohmann::json& value) {
  if (!value.is_object()) return fail("must hold an object with \"allow\" and \"deny\" lists");
  for (const auto& [member, item] : value.items()) {
    if (member != "allow" && member != "deny") return fail("unknown member \"" + member + "\"");
  }
  GrantDeclarations declaration;
  auto allow = readList(value, "allow");
  if (!allow) return fail(allow.error());
  declaration.allow = std::move(*allow);
  auto deny = readList(value, "deny");
  if (!deny) return fail(deny.error());
  declaration.deny = std::move(*deny);
  return declaration;
}

Result<GrantDeclarations> parseGrantDeclaration(std::string_view text) {
  Json value;
  try {
    value = Json::parse(text.begin(), text.end());
  } catch (const std::exception& error) {
    return fail("not valid JSON: " + parserMessage(error));
  }
  return readGrantDeclaration(value);
}

Result<GrantDeclarations> readGrantFile(const std::filesystem::path& path) {
  const std::string where = path.string() + ": ";
  // Without blocking: a FIFO or a device named here is refused, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(where + process::osErrorText(errno));
  struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
  } closer{fd};
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) return fail(where + process::osErrorText(errno));
  if (!S_ISREG(facts.st_mode)) return fail(where + "not a regular file");
  std::string text;
  char buffer[16 * 1024];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(where + process::osErrorText(errno));
    }
    if (got == 0) break;
    if (text.size() + static_cast<std::size_t>(got) > kMaxGrantFileBytes) {
      return fail(where + "larger than " + std::to_string(kMaxGrantFileBytes) + " bytes");
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  auto declaration = parseGrantDeclaration(text);
  if (!declaration) return fail(where + declaration.error());
  return declaration;
}

std::string grantText(const GrantDeclaration& grant) {
  nlohmann::ordered_json text;
  text["command"] = grant.command;
  if (grant.remote) {
    text["context"] = {{"remote", *grant.remote}};
  } else {
    text["context"] = "local";
  }
  if (!grant.windows.empty()) text["windows"] = grant.windows;
  if (!grant.webviews.empty()) text["webviews"] = grant.webviews;
  return text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pelmo::config
