#pragma once
// The open rule: which texts "plugin:shell|open" may hand to the system. A Unicode regular
// expression (ICU, with the Unix-lines flag: "." is anything but a line feed, "\w" is the
// UTS #18 word class), or the refuse-all state.

#include <memory>
#include <string>
#include <string_view>

#include <pelmo/host/types.h>

#include <pelmo/support/result.h>

namespace pelmo::shell {

// A web, e-mail or telephone address with a word character after its prefix and at least one
// more character; matched from the start of the text, which may go on after the match.
inline constexpr std::string_view kDefaultOpenRule = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
// The rule the refuse-all state names in its refusals: it matches nothing.
inline constexpr std::string_view kRefuseAllRule = "(?!)";

class OpenPathPolicy {
 public:
  // The shell settings' "open" member: absent (nullptr) or true gives the default rule, false
  // refuses everything, a string S is the rule "^(?:" S ")$" matched against the whole text.
  // A string that does not compile fails with "invalid regex <rule as compiled>: <cause>";
  // another type fails naming it.
  static Result<OpenPathPolicy> fromSetting(const host::Json* open);
  static Result<OpenPathPolicy> defaultRule();
  static Result<OpenPathPolicy> custom(std::string_view expression);
  static OpenPathPolicy refuseAll();

  bool refusesAll() const { return !compiled_; }
  // The rule's text as compiled (kRefuseAllRule in the refuse-all state).
  const std::string& rule() const { return rule_; }
  // Any thread.
  bool allows(std::string_view text) const;
  // "Scoped command argument at position 0 was found, but failed regex validation <rule>".
  std::string refusalText() const;

  struct Compiled;

 private:
  OpenPathPolicy(std::string rule, std::shared_ptr<const Compiled> compiled, bool wholeText);
  std::string rule_;
  std::shared_ptr<const Compiled> compiled_;
  bool wholeText_ = false;
};

}  // namespace pelmo::shell
