/*
 * Carries out launch plans with real processes: a detached plan returns the result of starting it,
 * a waited one blocks the calling thread until the program ends.
 */
#include <pelmo/shell/launcher.h>

#include <filesystem>

#include <pelmo/process/spawn.h>

namespace pelmo::shell {
namespace {

class SystemLauncher final : public Launcher {
 public:
  Result<void> launch(const LaunchPlan& plan) override {
    if (!plan.waited) return process::spawnDetached(plan.program, plan.arguments);
    auto status = process::runWaited(plan.program, plan.arguments);
    if (!status) return fail(status.error());
    if (*status != 0) {
      // Only the file name is reported: /usr/bin/foo ending with 3 gives "Launcher foo exited with
      // status 3".
      return fail("Launcher " + std::filesystem::path(plan.program).filename().string() + " exited with status " +
                  std::to_string(*status));
    }
    return {};
  }

  std::string find(const std::string& name) override { return process::findOnSearchPath(name); }
};

}  // namespace

std::unique_ptr<Launcher> makeSystemLauncher() { return std::make_unique<SystemLauncher>(); }

}  // namespace pelmo::shell
