#pragma once
// The service "shell": "open" hands a text that passes the open rule to the system's opener
// or to a named program; "execute", "spawn", "stdin_write" and "kill" are registered and
// refused (no page may start programs, and the permission set admits none of them). Brings
// the link-interception page script.

#include <memory>
#include <optional>

#include <pelmo/config/target.h>
#include <pelmo/host/command_table.h>
#include <pelmo/shell/launcher.h>
#include <pelmo/shell/open_policy.h>

namespace pelmo::shell {

inline constexpr const char* kServiceName = "shell";

struct ShellServiceOptions {
  const config::TargetConstants* target = &config::currentTarget();
  // Null: real processes.
  std::shared_ptr<Launcher> launcher;
};

class ShellService final : public host::TableService {
 public:
  explicit ShellService(ShellServiceOptions options = {});

  std::string name() const override { return kServiceName; }
  // Reads the "open" member of the "shell" section into the open rule.
  Result<void> initialise(host::App& app, const host::Json* section) override;
  std::vector<std::string> pageScripts() const override;

  const OpenPathPolicy& policy() const { return *policy_; }

 private:
  void open(host::Invocation& call);

  ShellServiceOptions options_;
  std::optional<OpenPathPolicy> policy_;
};

}  // namespace pelmo::shell
