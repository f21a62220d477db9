#pragma once
// Replacing the running process by a new, independent instance.

#include <string>
#include <vector>

namespace pelmo::process {

// Starts `program` as a new process with `arguments` after the program name (argv[0] is
// `program`), inheriting the environment and the standard streams, then ends this process
// with status 0, whether or not the start succeeded. Static destructors do not run.
[[noreturn]] void relaunch(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace pelmo::process
