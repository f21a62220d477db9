#pragma once
// Running a program to its end: its exit status and, when asked for, what it wrote. For the
// tools of the update and packaging steps (dpkg, strip, touch, the install helper) and the
// programs the till's printing runs for each document.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <pelmo/support/result.h>

namespace pelmo::process {

struct RunOptions {
  std::string workingDirectory;          // empty: the caller's
  std::vector<std::string> environment;  // NAME=VALUE, exactly these; empty: the caller's
  bool captureOutput = false;            // standard output into RunResult::output
  bool captureErrors = false;            // standard error into RunResult::errors
  // The bytes of each captured stream kept; the rest is read and dropped. Zero: all of it.
  std::size_t captureLimit = 0;
  // A program still running this long after its start is killed (SIGKILL) and reaped; zero:
  // no limit.
  std::chrono::milliseconds timeLimit{0};
};

struct RunResult {
  int status = 0;  // the exit status; 128 + the signal's number when a signal ended it
  std::string output;
  std::string errors;
  bool timedOut = false;  // killed at the time limit (status 128 + SIGKILL)
  bool succeeded() const { return status == 0; }
};

// Starts `program` (looked up through PATH when it holds no "/") with `arguments` and waits
// for it (at most its time limit). Standard input is /dev/null; streams not captured are
// inherited. Fails only when the program cannot be started, with the operating-system text.
Result<RunResult> runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                           const RunOptions& options = {});

}  // namespace pelmo::process
