#pragma once
// The handler of the program's own commands: "get_app_info", "print_receipt",
// "open_external_url" and "open_cash_drawer". It runs on the main thread and never blocks: a known command moves the
// whole call into a task on the host's worker pool, which reads the arguments, runs the
// command and answers exactly once.

#include <memory>
#include <string>
#include <vector>

#include <pelmo/config/target.h>
#include <pelmo/host/command_table.h>
#include <pelmo/host/invocation.h>

namespace pelmo::commands {

inline constexpr std::string_view kGetAppInfo = "get_app_info";
inline constexpr std::string_view kPrintReceipt = "print_receipt";
inline constexpr std::string_view kOpenExternalUrl = "open_external_url";
inline constexpr std::string_view kOpenCashDrawer = "open_cash_drawer";

// The answer of "open_cash_drawer" where the deployment prints without silent printing: the
// drawer is reached only through the print system's queue of the receipt printer.
inline constexpr std::string_view kNoCashDrawer = "the cash drawer is not available: silent printing is off";

// The commands with their argument and answer types, for the command reference.
const std::vector<host::CommandDescription>& programCommands();

struct CommandSettings {
  const config::TargetConstants* target = &config::currentTarget();
  // The program "open_external_url" starts; empty means the target's system opener.
  std::string systemOpener;
};

class CommandRouter {
 public:
  CommandRouter();
  explicit CommandRouter(CommandSettings settings);

  // True when the command is known; the call has then been moved out and is answered later.
  // False for any other name (compared exactly), leaving the call untouched.
  bool route(host::Invocation& call);

 private:
  std::shared_ptr<const CommandSettings> settings_;
};

}  // namespace pelmo::commands
