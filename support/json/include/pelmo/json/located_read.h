#pragma once
// A reader of JSON text that people write (settings files): every value and every member name
// keeps the line and column where it begins, so an error names the exact place. Slow next to
// readFast, and meant for files of a few kilobytes.
//
//   auto read = pelmo::json::readLocated(text);
//   if (auto* error = std::get_if<pelmo::json::LocatedError>(&read)) ...  // at, member, message
//   const auto& root = std::get<pelmo::json::LocatedValue>(read);
//   if (const auto* member = root.find("printing")) member->position ...
//
// Stricter than JSON itself in one way: an object that names a member twice is refused, since
// a person who wrote it meant one of the two.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelmo::json {

// 1-based; the column counts characters (code points), as editors do.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

class LocatedValue {
 public:
  // A number without fraction or exponent that fits a signed 64-bit integer is an Integer;
  // every other number is a Number.
  enum class Kind { Null, Boolean, Integer, Number, String, Array, Object };
  struct Member;

  Kind kind() const { return kind_; }
  // Where the value begins.
  const TextPosition& position() const { return position_; }

  bool boolean() const { return boolean_; }
  std::int64_t integer() const { return integer_; }
  double number() const { return number_; }
  const std::string& text() const { return text_; }
  const std::vector<LocatedValue>& items() const { return items_; }
  const std::vector<Member>& members() const { return members_; }
  // The member of an object named `name`, or nullptr.
  const Member* find(std::string_view name) const;

  // The value as an error text shows it: true, 57, "TM T20" (quoted and cut short), null, an
  // array, an object.
  std::string describe() const;

 private:
  friend class LocatedBuilder;
  Kind kind_ = Kind::Null;
  TextPosition position_;
  bool boolean_ = false;
  std::int64_t integer_ = 0;
  double number_ = 0;
  std::string text_;
  std::vector<LocatedValue> items_;
  std::vector<Member> members_;
};

struct LocatedValue::Member {
  std::string name;
  TextPosition position;  // of the name
  LocatedValue value;
};

// Why a text is not JSON, or why a value does not fit what its reader expects.
struct LocatedError {
  TextPosition at;
  std::string member;  // the member path (memberPath, itemPath) where it happened; "" at the top
  std::string message;
  friend bool operator==(const LocatedError&, const LocatedError&) = default;
};

// A fault of a file a person wrote: at a place in its text, or of the whole file (it cannot be
// read, or is not one that counts).
struct FileError {
  std::string file;
  std::optional<TextPosition> at;  // nothing: the fault concerns the whole file
  std::string member;
  std::string message;

  // "<file>:<line>:<column>: <member>: <message>" (no member at the top), or
  // "<file>: <message>".
  std::string text() const;
  friend bool operator==(const FileError&, const FileError&) = default;
};

// The faults of the text of `file`, in the order of the text, as a person reads it.
std::vector<FileError> fileErrors(const std::string& file, std::vector<LocatedError> errors);

struct LocatedReadLimits {
  std::size_t maxDepth = 64;  // nested arrays and objects
};

// The value of `text` (UTF-8; a leading byte-order mark is skipped), or the first error with
// its place: "not valid JSON: ..." for text that is not JSON, control characters and invalid
// UTF-8 included.
std::variant<LocatedValue, LocatedError> readLocated(std::string_view text, LocatedReadLimits limits = {});

// Member paths as errors show them: "printing.paper_width_mm", "grants.allow[0].command". A
// name that is not a plain word (letters, digits, "_", "-", "$") is written in brackets as a
// JSON string: printing["paper width"].
std::string memberPath(std::string_view parent, std::string_view name);
std::string itemPath(std::string_view parent, std::size_t index);

// `text` as a JSON string literal, control characters escaped, cut to about `maxCharacters`
// with "..." before the closing quote when longer.
std::string quoted(std::string_view text, std::size_t maxCharacters = 60);

}  // namespace pelmo::json
