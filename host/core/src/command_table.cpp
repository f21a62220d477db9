/*
 * Finds and runs a service's commands by name, and checks a service's declarations before
 * registration. The check refuses duplicate names, so for a service that passed it the first match
 * in the lookup is the only one.
 */
#include <pelmo/host/command_table.h>

#include <set>

namespace pelmo::host {
namespace {

// Letters are ASCII only. Refusing ":" and "|" keeps the separators of "plugin:<name>|<command>"
// out of both names.
bool isNameText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace

const Command* CommandTable::find(std::string_view name) const {
  for (const auto& command : commands_) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

bool TableService::handle(Invocation& call) {
  const Command* command = table_.find(call.command);
  // The call is left unanswered here; false tells the caller that nobody has taken it.
  if (command == nullptr) return false;
  command->run(call);
  return true;
}

Result<void> checkRegistration(const Service& service) {
  const std::string name = service.name();
  if (!isNameText(name)) return fail("the service name \"" + name + "\" is not made of letters, digits, - and _");
  const CommandTable* table = service.commandTable();
  // A service without a table has only its name checked.
  if (table == nullptr) return {};
  std::set<std::string_view> seen;
  for (const auto& command : table->commands()) {
    const std::string where = "the command \"" + command.name + "\" of the service \"" + name + "\"";
    if (!isNameText(command.name)) return fail(where + " has a name not made of letters, digits, - and _");
    // insert reports false in its second member when the name is already in the set.
    if (!seen.insert(command.name).second) return fail(where + " is declared twice");
    if (!command.run) return fail(where + " has no handler");
    if (command.arguments.empty() || command.answer.empty()) return fail(where + " lacks its argument or answer type");
  }
  return {};
}

}  // namespace pelmo::host
