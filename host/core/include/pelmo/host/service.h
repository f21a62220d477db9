#pragma once
// A page-facing service: a name, optional page scripts, and commands reached as
// "plugin:<name>|<command>".

#include <string>
#include <vector>

#include <pelmo/host/invocation.h>
#include <pelmo/support/result.h>

namespace pelmo::host {

class CommandTable;

// A page script installed only on the pages the permission set admits for `command` (a full
// command identifier), so that elsewhere the page keeps what the script would replace.
struct AdmittedScript {
  std::string source;
  std::string command;
};

class Service {
 public:
  virtual ~Service() = default;

  virtual std::string name() const = 0;

  // Called once on the main thread when the host starts, in registration order, with the
  // service's settings section (nullptr when the configuration has none). An error ends
  // start-up.
  virtual Result<void> initialise(App& app, const Json* section) {
    (void)app;
    (void)section;
    return {};
  }

  // Scripts injected into the main frame of every page at document start, in order.
  virtual std::vector<std::string> pageScripts() const { return {}; }
  // Scripts injected after those, only into the pages admitted for their command.
  virtual std::vector<AdmittedScript> admittedPageScripts() const { return {}; }

  // The service's declared commands (command_table.h), or nullptr for a service that
  // answers in handle() alone.
  virtual const CommandTable* commandTable() const { return nullptr; }

  // Runs on the main thread and must not block. Returns false when the service does not
  // know `call.command`; otherwise it owns the call and answers it exactly once.
  virtual bool handle(Invocation& call) = 0;

  // Called on the main thread when the host cleans up before exit.
  virtual void shutdown() {}
};

}  // namespace pelmo::host
