/*
 * Renders page commands as Markdown, one section for each run of neighbouring commands with the
 * same service. Implemented commands become table rows, and the others are gathered into one
 * sentence after the table. Callers must pass a service's commands side by side, or its heading
 * appears more than once.
 */
#include <pelmo/reference/command_reference.h>

#include <pelmo/bridge/bridge.h>
#include <pelmo/config/access_policy.h>

namespace pelmo::reference {
namespace {

// A code span inside a table cell: "|" would end the cell.
std::string cell(std::string_view code) {
  std::string out = "`";
  for (char c : code) {
    // Turns a|b into a\|b, which keeps the table row at four columns.
    if (c == '|') out += '\\';
    out += c;
  }
  return out + "`";
}

std::string accessText(ShippedAccess access) {
  switch (access) {
    case ShippedAccess::LocalPagesOfMain: return "local pages of `main`";
    case ShippedAccess::LocalPages: return "every local page";
    case ShippedAccess::None: break;
  }
  return "no page";
}

std::string commandName(const PageCommand& command) {
  if (command.service.empty()) return command.identifier;
  // Keeps what follows the first "|". Without one, npos + 1 wraps to 0 and the whole identifier
  // remains.
  return command.identifier.substr(command.identifier.find('|') + 1);
}

bool isBuiltIn(std::string_view service) {
  for (const auto& described : bridge::builtInCommands()) {
    // The closing "|" makes the whole service name match, so "app" is not taken for a built-in
    // "app-menu".
    if (described.identifier.starts_with(std::string(config::kServiceCommandPrefix) + std::string(service) + "|")) return true;
  }
  return false;
}

}  // namespace

std::string markdownReference(const std::vector<PageCommand>& commands) {
  std::string out;
  for (std::size_t at = 0; at < commands.size();) {
    const std::string service = commands[at].service;
    std::size_t end = at;
    while (end < commands.size() && commands[end].service == service) ++end;

    if (service.empty()) {
      out += "### Program commands\n\n";
    } else {
      out += "### " + service + (isBuiltIn(service) ? " (built into the bridge)" : "") + "\n\n";
    }
    bool tableStarted = false;
    std::vector<std::string> missing;
    for (std::size_t i = at; i < end; ++i) {
      const PageCommand& command = commands[i];
      if (!command.implemented) {
        missing.push_back("`" + commandName(command) + "`");
        continue;
      }
      // The header waits for the first implemented command, so a service with only missing ones
      // gets no empty table.
      if (!tableStarted) {
        out += "| Command | Arguments | Answer | Shipped permission set |\n|---|---|---|---|\n";
        tableStarted = true;
      }
      out += "| " + cell(command.identifier) + " | " + cell(command.arguments) + " | " + cell(command.answer) + " | " +
             accessText(command.shipped) + " |\n";
    }
    if (tableStarted) out += "\n";
    if (!missing.empty()) {
      out += "Granted to local pages of `main`, implemented by nothing, so answered `Command <name> not found`: ";
      for (std::size_t i = 0; i < missing.size(); ++i) out += (i == 0 ? "" : ", ") + missing[i];
      out += ".\n\n";
    }
    at = end;
  }
  return out;
}

}  // namespace pelmo::reference
