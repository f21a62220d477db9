#pragma once
// One compiled component of a URL pattern: its pattern string and its regular expression.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>

#include <pelmo/support/result.h>

#include "pattern_parser.h"

namespace pelmo::urlpattern::detail {

struct CompiledComponent {
  std::string patternString;
  std::shared_ptr<const icu::RegexPattern> regexp;
  std::vector<std::string> groupNames;
  std::vector<int> groupNumbers;  // ICU group of each name
  // Groups of the form "(x)?": ECMAScript never lets such a group capture the empty string
  // (an empty iteration of a quantifier fails), so an empty capture there is "no value".
  std::vector<bool> emptyMeansUnmatched;
  // Components that need no regular expression run: "*" alone, or fixed text alone.
  enum class Shortcut { None, MatchAll, Exact } shortcut = Shortcut::None;
  std::string exactText;
  bool hasRegexpGroups = false;
};

Result<CompiledComponent> compileComponent(std::string_view input, EncodingCallback encode,
                                           const PatternOptions& options, std::string_view componentName);

// The groups of a successful match (std::nullopt for groups that took no part), or
// std::nullopt when the input does not match.
using GroupValues = std::vector<std::optional<std::string>>;
std::optional<GroupValues> execComponent(const CompiledComponent& component, std::string_view input);

bool protocolComponentMatchesSpecialScheme(const CompiledComponent& protocol);

}  // namespace pelmo::urlpattern::detail
