#pragma once
// The pattern parser: turns one component's pattern string into a part list, and the part
// list back into a regular expression (with its group names) and a normalised pattern string.

#include <string>
#include <string_view>
#include <vector>

#include <pelmo/support/result.h>

namespace pelmo::urlpattern::detail {

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class PartModifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type;
  std::string value;
  PartModifier modifier = PartModifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

struct PatternOptions {
  std::string delimiterCodePoint;  // "" or one code point
  std::string prefixCodePoint;     // "" or one code point
  bool ignoreCase = false;

  static PatternOptions defaults() { return {}; }
  static PatternOptions hostname() { return {".", "", false}; }
  static PatternOptions pathname() { return {"/", "/", false}; }
};

// Canonicalises the fixed text of a component (percent-encoding, IDNA, ...).
using EncodingCallback = Result<std::string> (*)(std::string_view);

Result<std::vector<Part>> parsePatternString(std::string_view input, const PatternOptions& options,
                                             EncodingCallback encode);

struct GeneratedRegexp {
  std::string source;  // ECMAScript syntax, anchored with ^ and $
  std::vector<std::string> names;
};
GeneratedRegexp generateRegularExpressionAndNameList(const std::vector<Part>& parts, const PatternOptions& options);
std::string generatePatternString(const std::vector<Part>& parts, const PatternOptions& options);

std::string escapeRegexpString(std::string_view input);
std::string escapePatternString(std::string_view input);

}  // namespace pelmo::urlpattern::detail
