#include <pelmo/json/fast_read.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "rapidjson_setup.h"

#include <rapidjson/reader.h>

#include <pelmo/support/utf8.h>

namespace pelmo::json {

namespace {

using Value = nlohmann::ordered_json;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// RapidJSON reads a lone escaped low surrogate ("\uDC00") as if it were a character; nlohmann
// refuses it. Text with any escaped low surrogate, paired or not, is left to nlohmann.
bool hasEscapedLowSurrogate(std::string_view text) {
  for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at + 2)) {
    if (at + 5 < text.size() && text[at + 1] == 'u' && (text[at + 2] | 0x20) == 'd') {
      char third = static_cast<char>(text[at + 3] | 0x20);
      if (third >= 'c' && third <= 'f' && isHexDigit(text[at + 4]) && isHexDigit(text[at + 5])) return true;
    }
  }
  return false;
}

// Numbers arrive as their text and are converted as nlohmann converts them: without a fraction
// or exponent to an unsigned (no sign) or signed integer, else, or when out of the integer's
// range, to the nearest double.
bool numberValue(std::string_view text, Value& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (text.find_first_of(".eE") == std::string_view::npos) {
    if (text.front() == '-') {
      std::int64_t value = 0;
      auto [end, error] = std::from_chars(first, last, value);
      if (error == std::errc() && end == last) {
        out = value;
        return true;
      }
    } else {
      std::uint64_t value = 0;
      auto [end, error] = std::from_chars(first, last, value);
      if (error == std::errc() && end == last) {
        out = value;
        return true;
      }
    }
  }
  double value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  // A number out of the double's range is left to nlohmann.
  if (error != std::errc() || end != last) return false;
  out = value;
  return true;
}

class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  explicit Builder(FastReadLimits limits) : limits_(limits) {}

  bool Null() {
    place(Value(nullptr));
    return true;
  }
  bool Bool(bool value) {
    place(Value(value));
    return true;
  }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    Value number;
    if (!numberValue(std::string_view(text, length), number)) return false;
    place(std::move(number));
    return true;
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    place(Value(std::string(text, length)));
    return true;
  }
  bool StartObject() { return open(Value::object()); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    Frame& frame = frames_.back();
    if (++frame.members > limits_.maxObjectMembers) return false;
    // operator[] as nlohmann's parser uses it: a repeated name keeps its first place and takes
    // the last value.
    member_ = &(*frame.container)[std::string(text, length)];
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Value::array()); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  Value take() { return std::move(root_); }

 private:
  struct Frame {
    Value* container;
    std::size_t members = 0;
  };

  Value* place(Value value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Value* container = frames_.back().container;
    if (container->is_array()) {
      auto& array = container->get_ref<Value::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool open(Value empty) {
    if (frames_.size() >= limits_.maxDepth) return false;
    Value* container = place(std::move(empty));
    frames_.push_back(Frame{container});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  FastReadLimits limits_;
  Value root_;
  std::vector<Frame> frames_;
  Value* member_ = nullptr;
};

}  // namespace

std::optional<nlohmann::ordered_json> readFast(std::string_view text, FastReadLimits limits) {
  if (text.empty() || std::memchr(text.data(), '\0', text.size()) != nullptr) return std::nullopt;
  if (hasControlTheScansMiss(text)) return std::nullopt;
  if (hasEscapedLowSurrogate(text)) return std::nullopt;
  // Checked here in one pass rather than by the reader character by character.
  if (!utf8::isValid(text)) return std::nullopt;
  // The reader reads up to the NUL that ends the copy, and its 16-byte scans up to 15 bytes past
  // it, so the copy has room for them.
  std::string terminated;
  terminated.reserve(text.size() + 16);
  terminated.assign(text);
  rapidjson::StringStream stream(terminated.c_str());
  // Strings are copied onto the reader's stack; sized for the whole text, it never grows. (Reading
  // in place would save that copy, but this RapidJSON's in-place reading hands a number read as
  // text to the handler with a pointer past its end.)
  rapidjson::Reader reader(nullptr, text.size() + 1);
  Builder builder(limits);
  if (reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, builder).IsError()) return std::nullopt;
  return builder.take();
}

}  // namespace pelmo::json
