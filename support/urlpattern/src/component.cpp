/*
 * Compiles the pattern of one URL component and matches text against it. Compilation runs from
 * pattern text to parts, to an ECMAScript expression, to ICU syntax and to an ICU pattern,
 * stopping with an error text at the first step that fails. Matching takes a shortcut for simple
 * patterns and otherwise runs ICU. groupNames, groupNumbers and emptyMeansUnmatched are parallel
 * lists: index i means the same group in all three, and the matched values follow that order.
 */
#include "component.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "ecma_regexp.h"

namespace pelmo::urlpattern::detail {

namespace {

// ICU counts match time in ticks of 10,000 engine steps: 25 ticks take a few milliseconds and
// are far above what any pattern needs for a URL of ordinary length.
constexpr int32_t kMatchTimeLimit = 25;

std::string regexpFailure(std::string_view componentName, UErrorCode status) {
  std::string what;
  switch (status) {
    case U_REGEX_LOOK_BEHIND_LIMIT:
      what = "look-behind without a bounded length is not supported";
      break;
    case U_REGEX_PROPERTY_SYNTAX:
      what = "unknown or unsupported Unicode property";
      break;
    case U_REGEX_BAD_ESCAPE_SEQUENCE:
      what = "unsupported escape sequence";
      break;
    case U_REGEX_MISMATCHED_PAREN:
      what = "mismatched parentheses";
      break;
    case U_REGEX_MISSING_CLOSE_BRACKET:
      what = "unterminated character class";
      break;
    case U_REGEX_INVALID_RANGE:
      what = "character range out of order";
      break;
    case U_REGEX_RULE_SYNTAX:
      what = "syntax error";
      break;
    default:
      // Other codes are reported by ICU's own name for them.
      what = u_errorName(status);
      break;
  }
  return "invalid " + std::string(componentName) + " pattern: regular expression: " + what;
}

}  // namespace

Result<CompiledComponent> compileComponent(std::string_view input, EncodingCallback encode,
                                           const PatternOptions& options, std::string_view componentName) {
  Result<std::vector<Part>> parts = parsePatternString(input, options, encode);
  if (!parts) return fail("invalid " + std::string(componentName) + " pattern \"" + std::string(input) + "\": " + parts.error());
  GeneratedRegexp generated = generateRegularExpressionAndNameList(*parts, options);
  Result<IcuRegexp> translated = translateEcmaRegexp(generated.source);
  if (!translated) return fail("invalid " + std::string(componentName) + " pattern: regular expression: " + translated.error());
  // Names are paired with groups by position, so one extra capture would shift the names after it
  // onto the wrong groups.
  if (translated->unnamedCaptureGroups.size() != generated.names.size()) {
    return fail("invalid " + std::string(componentName) + " pattern: regular expression: unexpected capturing group");
  }

  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  // Without this flag ICU takes an unknown escaped letter as the letter itself, and a mistake in a
  // pattern would go unnoticed.
  uint32_t flags = UREGEX_ERROR_ON_UNKNOWN_ESCAPES;
  if (options.ignoreCase) flags |= UREGEX_CASE_INSENSITIVE;
  std::unique_ptr<icu::RegexPattern> regexp(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(translated->source), flags, parseError, status));
  if (U_FAILURE(status) || !regexp) return fail(regexpFailure(componentName, status));

  CompiledComponent component;
  component.patternString = generatePatternString(*parts, options);
  component.regexp = std::move(regexp);
  component.groupNames = std::move(generated.names);
  component.groupNumbers = std::move(translated->unnamedCaptureGroups);
  for (const Part& part : *parts) {
    if (part.type == PartType::Regexp) component.hasRegexpGroups = true;
    // Fixed text captures nothing, so it gets no entry; adding one would break the match with
    // groupNumbers.
    if (part.type != PartType::FixedText) {
      // Marks an optional group without prefix or suffix, for which execComponent reports an empty
      // capture as not having taken part.
      component.emptyMeansUnmatched.push_back(part.modifier == PartModifier::Optional && part.prefix.empty() &&
                                              part.suffix.empty());
    }
  }
  // A lone full wildcard accepts the whole input, so ICU can be skipped.
  if (parts->size() == 1 && (*parts)[0].type == PartType::FullWildcard && (*parts)[0].modifier == PartModifier::None &&
      (*parts)[0].prefix.empty() && (*parts)[0].suffix.empty()) {
    component.shortcut = CompiledComponent::Shortcut::MatchAll;
  } else if (!options.ignoreCase && parts->size() <= 1 &&
             (parts->empty() || ((*parts)[0].type == PartType::FixedText && (*parts)[0].modifier == PartModifier::None))) {
    // The comparison is byte for byte, which is why ignoreCase rules it out. With no parts
    // exactText stays empty, and just the empty input matches.
    component.shortcut = CompiledComponent::Shortcut::Exact;
    if (!parts->empty()) component.exactText = (*parts)[0].value;
  }
  return component;
}

namespace {

// ".*" stops at the ECMAScript line terminators: LF, CR, U+2028, U+2029.
bool hasLineTerminator(std::string_view input) {
  return input.find_first_of("\n\r") != std::string_view::npos || input.find("\xE2\x80\xA8") != std::string_view::npos ||
         input.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace

std::optional<GroupValues> execComponent(const CompiledComponent& component, std::string_view input) {
  switch (component.shortcut) {
    case CompiledComponent::Shortcut::MatchAll:
      // Keeps the shortcut in line with the expression it replaces, in which the wildcard does not
      // cross a line end.
      if (hasLineTerminator(input)) return std::nullopt;
      return GroupValues{std::string(input)};
    case CompiledComponent::Shortcut::Exact:
      if (input != component.exactText) return std::nullopt;
      // An empty list is still a match, one without groups; std::nullopt is what means no match.
      return GroupValues{};
    case CompiledComponent::Shortcut::None:
      break;
  }
  // The ICU matcher refers to this string without copying it, so it has to outlive the matcher.
  // Group positions are UTF-16 offsets into it and do not apply to the UTF-8 input.
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(input.data(), static_cast<int32_t>(input.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(component.regexp->matcher(text, status));
  if (U_FAILURE(status) || !matcher) return std::nullopt;
  // A page-supplied URL must not make a pattern with nested quantifiers backtrack without
  // end; a match that runs out of time is no match.
  matcher->setTimeLimit(kMatchTimeLimit, status);
  // The expression is anchored at both ends, so a match from the start is the whole match.
  if (!matcher->lookingAt(status) || U_FAILURE(status)) return std::nullopt;
  GroupValues values;
  values.reserve(component.groupNumbers.size());
  for (std::size_t i = 0; i < component.groupNumbers.size(); ++i) {
    const int group = component.groupNumbers[i];
    const int32_t start = matcher->start(group, status);
    const int32_t end = U_SUCCESS(status) ? matcher->end(group, status) : -1;
    // ICU gives a start of -1 for a group that took no part in the match.
    if (U_FAILURE(status) || start < 0 || (start == end && component.emptyMeansUnmatched[i])) {
      // ICU calls do nothing once status holds a failure, so it is cleared for the remaining
      // groups. The std::nullopt added next keeps the values aligned with groupNames.
      status = U_ZERO_ERROR;
      values.emplace_back(std::nullopt);
      continue;
    }
    std::string utf8;
    text.tempSubStringBetween(start, end).toUTF8String(utf8);
    values.emplace_back(std::move(utf8));
  }
  return values;
}

bool protocolComponentMatchesSpecialScheme(const CompiledComponent& protocol) {
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    // Tests whether there is a result, not what it captured: an exact "https" pattern returns an
    // empty list and still counts. The loop ends at the first scheme that matches, which for "*"
    // is "ftp".
    if (execComponent(protocol, scheme)) return true;
  }
  return false;
}

}  // namespace pelmo::urlpattern::detail
