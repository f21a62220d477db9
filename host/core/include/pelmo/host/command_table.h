#pragma once
// A service's commands declared in one table: each command's name, its handler, and the type
// of its arguments and of its answer written as text (TypeScript notation), so that a command
// reference and a typed page client can be generated from the tables.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/host/invocation.h>
#include <pelmo/host/service.h>
#include <pelmo/support/result.h>

namespace pelmo::host {

struct Command {
  std::string name;       // the part after "|" in "plugin:<service>|<name>"
  std::string arguments;  // the payload's type, e.g. "{ path: string; with?: string | null }"
  std::string answer;     // the type of the value the call resolves with, e.g. "null"
  // Main thread; must not block. Owns the call and answers it exactly once.
  std::function<void(Invocation& call)> run;
};

// What a page sees of a command: its full identifier ("plugin:<service>|<name>", or the bare
// name of a program command) and its two type texts, as a Command declares them.
struct CommandDescription {
  std::string identifier;
  std::string arguments;
  std::string answer;
};

class CommandTable {
 public:
  CommandTable() = default;
  explicit CommandTable(std::vector<Command> commands) : commands_(std::move(commands)) {}

  // The command of that exact name, or nullptr.
  const Command* find(std::string_view name) const;
  const std::vector<Command>& commands() const { return commands_; }

 private:
  std::vector<Command> commands_;
};

// A service whose commands are its table: handle() runs the command of the call's name.
class TableService : public Service {
 public:
  const CommandTable* commandTable() const final { return &table_; }
  bool handle(Invocation& call) final;

 protected:
  void declare(std::vector<Command> commands) { table_ = CommandTable(std::move(commands)); }

 private:
  CommandTable table_;
};

// Checks the record a service registers with: a name of ASCII letters, digits, "-" and "_",
// and, for a service with a table, commands with distinct names made of the same characters,
// each with a handler and both type texts. The error names the first fault.
Result<void> checkRegistration(const Service& service);

}  // namespace pelmo::host
