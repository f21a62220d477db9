/*
 * Flushes stdio, starts the new instance with a clean signal state and ends this one.
 */
#include <pelmo/process/relaunch.h>

#include <spawn.h>
#include <unistd.h>

#include <cstdio>

#include "child_setup.h"

extern char** environ;

namespace pelmo::process {

void relaunch(const std::string& program, const std::vector<std::string>& arguments) {
  // `_exit` does not flush stdio, so buffered output would be lost without this.
  std::fflush(nullptr);
  auto argv = detail::argumentVector(program, arguments);
  if (!argv.empty()) {
    detail::SpawnAttributes attributes;
    pid_t pid = 0;
    posix_spawn(&pid, program.c_str(), nullptr, attributes.get(), argv.data(), environ);
  }
  _exit(0);
}

}  // namespace pelmo::process
