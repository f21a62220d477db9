/*
 * Turns a text and an optional program row into a launch plan without starting anything. A caller
 * first resolves the name with findOpenWithProgram, then passes the row to planOpen, which reaches
 * the search path only through the lookup it is given.
 */
#include <pelmo/shell/open_plan.h>

namespace pelmo::shell {
namespace {

// Folds A to Z only and leaves other bytes alone, so the result does not depend on the locale.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

const config::OpenWithProgram* findOpenWithProgram(std::string_view with) {
  for (const auto& row : config::openWithPrograms()) {
    // Returns a pointer into the table itself, usable only while the table lives.
    if (equalsIgnoringCase(row.name, with)) return &row;
  }
  return nullptr;
}

Result<LaunchPlan> planOpen(std::string_view text, const config::OpenWithProgram* program,
                            const config::TargetConstants& target, const ProgramLookup& lookup) {
  LaunchPlan plan;
  if (program == nullptr) {
    plan.program = std::string(target.systemOpener);
    plan.arguments = {std::string(text)};
    return plan;
  }
  if (target.openWithStyle == config::OpenWithStyle::LauncherAppFlag) {
    plan.program = std::string(target.systemOpener);
    plan.arguments = {std::string(text), std::string(target.openWithAppFlag), std::string(program->macosApplication)};
    plan.waited = true;
    return plan;
  }
  // An empty first slot marks a row without any Linux program, which gets a different error from
  // one whose programs are not installed.
  if (program->linuxPrograms[0].empty()) return fail("Launcher " + std::string(program->name) + " is not available on Linux");
  for (std::string_view candidate : program->linuxPrograms) {
    if (candidate.empty()) continue;
    // The order of the row is the preference: for programs a and b with only b installed, a's
    // empty lookup is skipped and b's path is used.
    std::string found = lookup(std::string(candidate));
    if (found.empty()) continue;
    plan.program = std::move(found);
    if (!program->linuxLeadingArgument.empty()) plan.arguments.emplace_back(program->linuxLeadingArgument);
    plan.arguments.emplace_back(text);
    plan.waited = !program->linuxDetached;
    return plan;
  }
  std::string names(program->linuxPrograms[0]);
  if (!program->linuxPrograms[1].empty()) names += " or " + std::string(program->linuxPrograms[1]);
  return fail("Launcher " + names + " not found on the search path");
}

}  // namespace pelmo::shell
