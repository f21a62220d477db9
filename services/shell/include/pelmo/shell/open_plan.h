#pragma once
// What "plugin:shell|open" starts for a text: pure rules over the target table, so both
// targets' rows are tested on any machine.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/config/target.h>
#include <pelmo/support/result.h>

namespace pelmo::shell {

struct LaunchPlan {
  std::string program;  // an absolute path
  std::vector<std::string> arguments;
  // Waited for, failing on a non-zero status; otherwise started detached and answered once
  // it has started.
  bool waited = false;
};

// Finds an executable on the search path: its absolute path, or empty.
using ProgramLookup = std::function<std::string(const std::string& name)>;

// The row of a "with" value, compared without regard to letter case; nullptr for a name that
// is not in the table (the call is then refused as "unknown program <name>").
const config::OpenWithProgram* findOpenWithProgram(std::string_view with);

// Without a program: the target's system opener with the text, detached. With one, on macOS:
// the system opener with the text, "-a" and the application name, waited for; on Linux: the
// first of the row's programs on the search path, with its leading argument and the text,
// waited for when it is an opener and detached when it is a browser. The text is always one
// argument of its own. Fails with the launcher text ("Launcher <name> ...") when the target has
// no program for the row or none of them is on the search path.
Result<LaunchPlan> planOpen(std::string_view text, const config::OpenWithProgram* program,
                            const config::TargetConstants& target, const ProgramLookup& lookup);

}  // namespace pelmo::shell
