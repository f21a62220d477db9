#pragma once
// Glob patterns for labels (window and web-view names). A pattern matches the whole label,
// case-sensitively, code point by code point:
//   *        any run of code points, also none
//   ?        exactly one code point
//   [abc]    one code point of the list; [a-z] a range; [!a] or [^a] one code point not listed
// Every other code point stands for itself, so "main" matches only "main". A "]" right after
// "[" or "[!" is a list member; an unclosed "[" stands for itself; backslash has no special
// meaning. Invalid UTF-8 in a label counts as one U+FFFD per bad byte sequence.

#include <string>
#include <string_view>
#include <vector>

namespace pelmo::glob {

class Glob {
 public:
  explicit Glob(std::string pattern);

  bool matches(std::string_view label) const;
  const std::string& pattern() const { return pattern_; }
  // True when the pattern has no wildcard and matches only itself.
  bool isLiteral() const { return literal_; }

  struct Element;

 private:
  std::string pattern_;
  bool literal_ = true;
  std::vector<Element> elements_;
};

struct Glob::Element {
  enum class Kind { CodePoint, AnyOne, AnyRun, Set } kind;
  char32_t codePoint = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive
};

bool matches(std::string_view pattern, std::string_view label);

}  // namespace pelmo::glob
