#pragma once
// Starting the programs of the shell service: the one place it touches the desktop.

#include <memory>
#include <string>

#include <pelmo/shell/open_plan.h>
#include <pelmo/support/result.h>

namespace pelmo::shell {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Worker thread. Starts the plan: detached plans answer once started, waited ones once the
  // program has ended. A failure is the system's error text, or for a non-zero status
  // "Launcher <program> exited with status <n>".
  virtual Result<void> launch(const LaunchPlan& plan) = 0;
  // The absolute path of a program on the search path, or empty.
  virtual std::string find(const std::string& name) = 0;
};

// Starts real processes (system_launcher.cpp).
std::unique_ptr<Launcher> makeSystemLauncher();

}  // namespace pelmo::shell
