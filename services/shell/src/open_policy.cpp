/*
 * Compiles the open rule once and tests texts against it. The factories differ in the rule text
 * and in whether a match must cover the whole text; refuseAll carries no compiled pattern, which
 * is what allows and refusesAll test for. An ICU failure while matching counts as a refusal.
 */
#include <pelmo/shell/open_policy.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

namespace pelmo::shell {

struct OpenPathPolicy::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

Result<std::shared_ptr<const OpenPathPolicy::Compiled>> compile(const std::string& rule) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(rule);
  std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(source, UREGEX_UNIX_LINES, where, status));
  if (U_FAILURE(status) || !pattern) {
    std::string cause = u_errorName(status);
    // The offset counts within the compiled rule, so for a custom rule it includes the four
    // characters of the added "^(?:".
    if (where.offset >= 0) cause += " at offset " + std::to_string(where.offset);
    return fail("invalid regex " + rule + ": " + cause);
  }
  auto compiled = std::make_shared<OpenPathPolicy::Compiled>();
  compiled->pattern = std::move(pattern);
  // The pattern is const and shared, so copies of a policy use one compilation.
  return std::shared_ptr<const OpenPathPolicy::Compiled>(std::move(compiled));
}

}  // namespace

OpenPathPolicy::OpenPathPolicy(std::string rule, std::shared_ptr<const Compiled> compiled, bool wholeText)
    : rule_(std::move(rule)), compiled_(std::move(compiled)), wholeText_(wholeText) {}

Result<OpenPathPolicy> OpenPathPolicy::defaultRule() {
  std::string rule(kDefaultOpenRule);
  auto compiled = compile(rule);
  if (!compiled) return fail(compiled.error());
  // With false the match may end before the text does. In "tel:12" the word part gives back the 2
  // for the final ".+", so it passes; "tel:1" has nothing left for it and fails.
  return OpenPathPolicy(std::move(rule), std::move(*compiled), false);
}

Result<OpenPathPolicy> OpenPathPolicy::custom(std::string_view expression) {
  // "^" S "$" would not anchor an alternation ("a|b" as "^a|b$"), so S is grouped first.
  std::string rule = "^(?:" + std::string(expression) + ")$";
  auto compiled = compile(rule);
  if (!compiled) return fail(compiled.error());
  return OpenPathPolicy(std::move(rule), std::move(*compiled), true);
}

OpenPathPolicy OpenPathPolicy::refuseAll() { return OpenPathPolicy(std::string(kRefuseAllRule), nullptr, true); }

Result<OpenPathPolicy> OpenPathPolicy::fromSetting(const host::Json* open) {
  if (open == nullptr || (open->is_boolean() && open->get<bool>())) return defaultRule();
  // True was taken above, so a boolean here is false. A JSON null is not the absent case and
  // reaches the type error below.
  if (open->is_boolean()) return refuseAll();
  if (open->is_string()) return custom(open->get<std::string>());
  return fail("open: invalid type: " + std::string(open->type_name()) + ", expected a boolean or a regular expression string");
}

bool OpenPathPolicy::allows(std::string_view text) const {
  if (!compiled_) return false;
  UErrorCode status = U_ZERO_ERROR;
  // The text as UTF-8 through UText: no copy into UTF-16, invalid bytes read as U+FFFD.
  UText* input = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return false;
  // A matcher holds match state and is made for each call, while the pattern can be shared between
  // threads.
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(status));
  bool matched = false;
  if (U_SUCCESS(status) && matcher) {
    // The matcher reads the caller's bytes through input, so text must stay valid until matching
    // is done.
    matcher->reset(input);
    // matches also demands the very end: "$" alone would accept a final line feed, so the rule for
    // "a" would let "a\n" through.
    matched = wholeText_ ? matcher->matches(status) : matcher->lookingAt(status);
    // ICU reports a runaway match, such as a backtracking stack overflow, through status; the text
    // is then refused.
    if (U_FAILURE(status)) matched = false;
  }
  utext_close(input);
  return matched;
}

std::string OpenPathPolicy::refusalText() const {
  return "Scoped command argument at position 0 was found, but failed regex validation " + rule_;
}

}  // namespace pelmo::shell
