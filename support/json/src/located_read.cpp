#include <pelmo/json/located_read.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <system_error>

#include "rapidjson_setup.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

namespace pelmo::json {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNotJson = "not valid JSON: ";

// Line starts of a text, for turning byte offsets into lines and columns.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
      starts_.push_back(at + 1);
    }
  }

  TextPosition at(std::size_t offset) const {
    offset = std::min(offset, text_.size());
    const auto next = std::upper_bound(starts_.begin(), starts_.end(), offset);
    const std::size_t line = static_cast<std::size_t>(next - starts_.begin());
    const std::size_t start = starts_[line - 1];
    std::size_t column = 1;
    for (std::size_t i = start; i < offset; ++i) {
      // UTF-8 continuation bytes belong to the character before them.
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
    }
    return {line, column};
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

bool isPlainName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '$';
  });
}

// The first byte JSON allows nowhere unescaped: the control characters other than tab, line
// feed and carriage return. (RapidJSON's vector scans of strings let some of them through.)
std::size_t firstControlCharacter(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return at;
  }
  return std::string_view::npos;
}

// RapidJSON reads an escaped low surrogate without its high one ("\uDC00") into the UTF-8 form
// of the surrogate itself, which is no character: such text holds the bytes ED A0..BF.
bool holdsSurrogate(std::string_view text) {
  for (std::size_t at = text.find('\xED'); at != std::string_view::npos; at = text.find('\xED', at + 1)) {
    if (at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0xA0) return true;
  }
  return false;
}

constexpr std::string_view kSurrogate = "not valid JSON: the string holds an escaped surrogate without its pair";

std::string lowerFirst(std::string message) {
  if (!message.empty() && message.front() >= 'A' && message.front() <= 'Z') message.front() += 'a' - 'A';
  if (!message.empty() && message.back() == '.') message.pop_back();
  return message;
}

// The text as RapidJSON reads it. Unlike its StringStream, RapidJSON does not copy this stream
// while it reads a token, so its position during an event is where the token ended. Past the
// end it gives NUL and stays there: RapidJSON's UTF-8 check takes a sequence's continuation
// bytes without looking, and a text may end inside a sequence.
class TrackedStream {
 public:
  using Ch = char;
  explicit TrackedStream(std::string_view text) : head_(text.data()), at_(text.data()), end_(text.data() + text.size()) {}
  Ch Peek() const { return at_ < end_ ? *at_ : '\0'; }
  Ch Take() { return at_ < end_ ? *at_++ : '\0'; }
  std::size_t Tell() const { return static_cast<std::size_t>(at_ - head_); }
  // Only for in-place reading, which this reader does not do.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  const char* head_;
  const char* at_;
  const char* end_;
};

}  // namespace

// Builds the located tree from RapidJSON's events. Each event arrives just after its token
// was read, so a value's start is found by looking back from the stream's position.
class LocatedBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, LocatedBuilder> {
 public:
  LocatedBuilder(std::string_view text, const TrackedStream& stream, const LineIndex& lines,
                 LocatedReadLimits limits)
      : text_(text), stream_(stream), lines_(lines), limits_(limits) {}

  bool Null() { return place(LocatedValue::Kind::Null, end() - 4); }
  bool Bool(bool value) {
    LocatedValue made = make(LocatedValue::Kind::Boolean, end() - (value ? 4 : 5));
    made.boolean_ = value;
    return place(std::move(made));
  }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view number(text, length);
    LocatedValue made = make(LocatedValue::Kind::Integer, end() - length);
    const char* first = number.data();
    const char* last = first + number.size();
    if (number.find_first_of(".eE") == std::string_view::npos) {
      auto [stop, error] = std::from_chars(first, last, made.integer_);
      if (error == std::errc() && stop == last) {
        made.number_ = static_cast<double>(made.integer_);
        return place(std::move(made));
      }
    }
    made.kind_ = LocatedValue::Kind::Number;
    auto [stop, error] = std::from_chars(first, last, made.number_);
    if (error != std::errc() || stop != last) {
      return stop_(made.position_, childPath(), "the number " + std::string(number) + " is out of range");
    }
    return place(std::move(made));
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    LocatedValue made = make(LocatedValue::Kind::String, stringStart());
    made.text_.assign(text, length);
    if (holdsSurrogate(made.text_)) return stop_(made.position_, childPath(), std::string(kSurrogate));
    return place(std::move(made));
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    Open& top = open_.back();
    top.key.assign(text, length);
    top.keyAt = lines_.at(stringStart());
    if (holdsSurrogate(top.key)) return stop_(top.keyAt, top.path, std::string(kSurrogate));
    for (const auto& member : top.value.members_) {
      if (member.name == top.key) {
        return stop_(top.keyAt, memberPath(top.path, top.key),
                     "the member is named twice (also at line " + std::to_string(member.position.line) + ", column " +
                         std::to_string(member.position.column) + ")");
      }
    }
    top.haveKey = true;
    return true;
  }
  bool StartObject() { return openContainer(LocatedValue::Kind::Object); }
  bool EndObject(rapidjson::SizeType) { return closeContainer(); }
  bool StartArray() { return openContainer(LocatedValue::Kind::Array); }
  bool EndArray(rapidjson::SizeType) { return closeContainer(); }

  std::optional<LocatedValue>& root() { return root_; }
  const std::optional<LocatedError>& error() const { return error_; }

  // Where a value that begins now would sit: the pending member or the next item, else the
  // container being read.
  std::string childPath() const {
    if (open_.empty()) return {};
    const Open& top = open_.back();
    if (top.value.kind_ == LocatedValue::Kind::Array) return itemPath(top.path, top.value.items_.size());
    return top.haveKey ? memberPath(top.path, top.key) : top.path;
  }

 private:
  struct Open {
    LocatedValue value;
    std::string path;
    std::string key;
    TextPosition keyAt;
    bool haveKey = false;
  };

  std::size_t end() const { return stream_.Tell(); }

  // The opening quote of the string whose closing quote was just read: the first quote before
  // it that is not escaped, that is, preceded by an even number of backslashes.
  std::size_t stringStart() const {
    std::size_t at = end() - 1;
    while (at > 0) {
      --at;
      if (text_[at] != '"') continue;
      std::size_t backslashes = 0;
      while (backslashes < at && text_[at - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return at;
    }
    return 0;
  }

  LocatedValue make(LocatedValue::Kind kind, std::size_t offset) const {
    LocatedValue made;
    made.kind_ = kind;
    made.position_ = lines_.at(offset);
    return made;
  }

  bool place(LocatedValue::Kind kind, std::size_t offset) { return place(make(kind, offset)); }

  bool place(LocatedValue value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Open& top = open_.back();
    if (top.value.kind_ == LocatedValue::Kind::Object) {
      top.value.members_.push_back({std::move(top.key), top.keyAt, std::move(value)});
      top.key.clear();
      top.haveKey = false;
    } else {
      top.value.items_.push_back(std::move(value));
    }
    return true;
  }

  bool openContainer(LocatedValue::Kind kind) {
    std::string path = childPath();
    if (open_.size() >= limits_.maxDepth) {
      return stop_(lines_.at(end() - 1), path, "nested deeper than " + std::to_string(limits_.maxDepth) + " levels");
    }
    open_.push_back({make(kind, end() - 1), std::move(path), {}, {}, false});
    return true;
  }

  bool closeContainer() {
    LocatedValue closed = std::move(open_.back().value);
    open_.pop_back();
    return place(std::move(closed));
  }

  bool stop_(TextPosition at, std::string member, std::string message) {
    error_ = LocatedError{at, std::move(member), std::move(message)};
    return false;
  }

  std::string_view text_;
  const TrackedStream& stream_;
  const LineIndex& lines_;
  LocatedReadLimits limits_;
  std::vector<Open> open_;
  std::optional<LocatedValue> root_;
  std::optional<LocatedError> error_;
};

const LocatedValue::Member* LocatedValue::find(std::string_view name) const {
  for (const auto& member : members_) {
    if (member.name == name) return &member;
  }
  return nullptr;
}

std::string LocatedValue::describe() const {
  switch (kind_) {
    case Kind::Null: return "null";
    case Kind::Boolean: return boolean_ ? "true" : "false";
    case Kind::Integer: return std::to_string(integer_);
    case Kind::Number: {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.17g", number_);
      return buffer;
    }
    case Kind::String: return quoted(text_);
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
  }
  return {};
}

std::variant<LocatedValue, LocatedError> readLocated(std::string_view text, LocatedReadLimits limits) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const LineIndex lines(text);
  // Up to the first control character: an error before it is the text's first, and one at
  // its place is the control character.
  const std::size_t control = firstControlCharacter(text);
  const std::string_view readable = text.substr(0, control);

  TrackedStream stream(readable);
  LocatedBuilder builder(readable, stream, lines, limits);
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
  const rapidjson::ParseResult parsed = reader.Parse<kFlags>(stream, builder);
  if (builder.error()) return *builder.error();
  if (parsed.IsError() && parsed.Offset() < readable.size()) {
    return LocatedError{lines.at(parsed.Offset()), builder.childPath(),
                        std::string(kNotJson) + lowerFirst(rapidjson::GetParseError_En(parsed.Code()))};
  }
  if (control != std::string_view::npos) {
    char code[8];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(static_cast<unsigned char>(text[control])));
    return LocatedError{lines.at(control), builder.childPath(),
                        std::string(kNotJson) + "the control character U+" + code +
                            " must be written as an escape in a string and may not stand elsewhere"};
  }
  if (parsed.IsError()) {
    return LocatedError{lines.at(parsed.Offset()), builder.childPath(),
                        std::string(kNotJson) + lowerFirst(rapidjson::GetParseError_En(parsed.Code()))};
  }
  return std::move(*builder.root());
}

std::string FileError::text() const {
  if (!at) return file + ": " + message;
  std::string text = file + ":" + std::to_string(at->line) + ":" + std::to_string(at->column) + ": ";
  if (!member.empty()) text += member + ": ";
  return text + message;
}

std::vector<FileError> fileErrors(const std::string& file, std::vector<LocatedError> errors) {
  std::stable_sort(errors.begin(), errors.end(), [](const LocatedError& a, const LocatedError& b) {
    return std::pair(a.at.line, a.at.column) < std::pair(b.at.line, b.at.column);
  });
  std::vector<FileError> faults;
  faults.reserve(errors.size());
  for (auto& error : errors) faults.push_back({file, error.at, std::move(error.member), std::move(error.message)});
  return faults;
}

std::string memberPath(std::string_view parent, std::string_view name) {
  std::string path(parent);
  if (isPlainName(name)) {
    if (!path.empty()) path += '.';
    path += name;
  } else {
    path += '[' + quoted(name) + ']';
  }
  return path;
}

std::string itemPath(std::string_view parent, std::size_t index) {
  return std::string(parent) + '[' + std::to_string(index) + ']';
}

std::string quoted(std::string_view text, std::size_t maxCharacters) {
  std::string out = "\"";
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80 && characters++ == maxCharacters) {
      out += "...";
      break;
    }
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
  return out;
}

}  // namespace pelmo::json
