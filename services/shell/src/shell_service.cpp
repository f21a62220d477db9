#include <pelmo/shell/shell_service.h>

#include <utility>

#include <pelmo/bridge/args.h>
#include <pelmo/host/app.h>
#include <pelmo/support/log.h>

#include "page_scripts.h"

namespace pelmo::shell {
namespace {

void refuseProgramCommand(host::Invocation& call) {
  call.responder.reject(call.command + " is not available: pages may not start programs");
}

}  // namespace

ShellService::ShellService(ShellServiceOptions options) : options_(std::move(options)) {
  // Replaced only when the options bring no launcher, so a caller can substitute its own.
  if (!options_.launcher) options_.launcher = makeSystemLauncher();
  declare({
      {"open", "{ path: string; with?: string | null }", "null", [this](host::Invocation& call) { open(call); }},
      {"execute", "{ program: string; args: string[]; options?: object }", "never", refuseProgramCommand},
      {"spawn", "{ program: string; args: string[]; options?: object }", "never", refuseProgramCommand},
      {"stdin_write", "{ pid: number; buffer: string | number[] }", "never", refuseProgramCommand},
      {"kill", "{ pid: number }", "never", refuseProgramCommand},
  });
}

Result<void> ShellService::initialise(host::App&, const host::Json* section) {
  const host::Json* open = nullptr;
  if (section != nullptr) {
    if (!section->is_object()) return fail("plugins.shell: invalid type: " + std::string(section->type_name()) + ", expected an object");
    // open points into section, which fromSetting reads before this method returns.
    if (auto found = section->find("open"); found != section->end()) open = &*found;
  }
  auto policy = OpenPathPolicy::fromSetting(open);
  // A bad setting fails here and leaves policy_ as it was.
  if (!policy) return fail("plugins.shell: " + policy.error());
  policy_ = std::move(*policy);
  return {};
}

std::vector<std::string> ShellService::pageScripts() const { return {std::string(js::link_interception)}; }

void ShellService::open(host::Invocation& call) {
  auto path = bridge::readArg<std::string>(call, "path");
  if (!path) return call.responder.reject(path.error());
  auto with = bridge::readOptionalArg<std::string>(call, "with");
  if (!with) return call.responder.reject(with.error());
  const config::OpenWithProgram* program = nullptr;
  if (*with) {
    program = findOpenWithProgram(**with);
    if (program == nullptr) return call.responder.reject(bridge::argumentError(call, "with", "unknown program " + **with));
  }
  if (!policy_) return call.responder.reject(OpenPathPolicy::refuseAll().refusalText());
  if (policy_->refusesAll()) log::warning("shell: \"open\" refused, the shell settings refuse every text");
  if (!policy_->allows(*path)) return call.responder.reject(policy_->refusalText());

  // A driven development build records the address and opens nothing.
  if (host::Automation* automation = call.app->automation()) {
    automation->openRequested(std::move(*path));
    return call.responder.resolve(nullptr);
  }
  // Starting a program, and waiting for an opener, happen on a worker.
  auto owned = std::make_shared<host::Invocation>(std::move(call));
  auto launcher = options_.launcher;
  const config::TargetConstants* target = options_.target;
  std::string text = std::move(*path);
  bool spawned = owned->app->spawn([owned, launcher, target, program, text = std::move(text)] {
    auto plan = planOpen(text, program, *target, [&](const std::string& name) { return launcher->find(name); });
    if (!plan) return owned->responder.reject("Scoped shell IO error: " + plan.error());
    if (auto launched = launcher->launch(*plan); !launched) {
      return owned->responder.reject("Scoped shell IO error: " + launched.error());
    }
    owned->responder.resolve(nullptr);
  });
  if (!spawned) owned->responder.reject("the worker pool has stopped");
}

}  // namespace pelmo::shell
