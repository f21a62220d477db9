#pragma once
// Starting programs without waiting for them. Every failure to start is an error text in the
// operating-system form of os_error.h; what the started program does later is not reported.

#include <string>
#include <vector>

#include <pelmo/support/result.h>

namespace pelmo::process {

// Starts `program` with `arguments` (argv[0] is `program` itself). A name without "/" is
// looked up through PATH. The child inherits the environment and the standard streams. It is
// not waited for here: a background thread collects its exit status so no zombie stays, and
// no SIGCHLD handler is installed (the host's own child watching keeps working).
Result<void> spawnReaped(const std::string& program, const std::vector<std::string>& arguments);

// Starts the program at the path `program` (no search-path lookup) fully detached: the child
// forks once more and exits at once, the grandchild starts a new session and runs the
// program with its standard input, output and error on /dev/null. Returns once the program
// has been executed, or with the error that kept it from starting (the exec failure travels
// back through a close-on-exec pipe).
Result<void> spawnDetached(const std::string& program, const std::vector<std::string>& arguments);

// Starts `program` (a path, or a name looked up through PATH) with `arguments`, inheriting the
// environment and the standard streams, and waits for it. Answers its exit status; a program
// ended by a signal answers 128 plus the signal's number, as a shell reports it.
Result<int> runWaited(const std::string& program, const std::vector<std::string>& arguments);

// The absolute path of the executable file `name` in the first PATH directory that holds one;
// empty when there is none. A name with "/" is answered as it is when it is executable.
std::string findOnSearchPath(const std::string& name);

}  // namespace pelmo::process
