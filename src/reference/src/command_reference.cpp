#include <pelmo/reference/command_reference.h>

#include <algorithm>
#include <map>
#include <set>

#include <pelmo/bridge/bridge.h>
#include <pelmo/commands/command_router.h>
#include <pelmo/config/access_policy.h>
#include <pelmo/host/builder.h>
#include <pelmo/host/command_table.h>
#include <pelmo/program/run.h>

namespace pelmo::reference {
namespace {

// Takes what lies between the prefix and the first "|": the prefix followed by "files|read" gives
// "files". An identifier without the prefix gives an empty string, which marks a program command
// from here on.
std::string serviceOf(std::string_view identifier) {
  if (!identifier.starts_with(config::kServiceCommandPrefix)) return {};
  std::string_view rest = identifier.substr(config::kServiceCommandPrefix.size());
  return std::string(rest.substr(0, rest.find('|')));
}

std::string identifierOf(std::string_view service, std::string_view command) {
  return std::string(config::kServiceCommandPrefix) + std::string(service) + "|" + std::string(command);
}

}  // namespace

std::vector<PageCommand> pageCommands() {
  std::set<std::string> granted;
  for (const auto& entry : config::shippedServiceCommands()) {
    for (std::string_view command : entry.commands) granted.insert(identifierOf(entry.service, command));
  }

  std::vector<PageCommand> commands;
  std::vector<std::string> serviceOrder;
  auto add = [&](const std::string& identifier, const std::string& arguments, const std::string& answer,
                 ShippedAccess programAccess) {
    PageCommand command{identifier, serviceOf(identifier), true, arguments, answer, ShippedAccess::None};
    // Program commands carry the access passed in; service commands ignore it and depend on the
    // grants alone, so an ungranted one stays at None.
    if (command.service.empty()) {
      command.shipped = programAccess;
    } else if (granted.count(identifier) != 0) {
      command.shipped = ShippedAccess::LocalPagesOfMain;
    }
    // Remembers services by first appearance, which becomes their order in the result.
    if (std::find(serviceOrder.begin(), serviceOrder.end(), command.service) == serviceOrder.end()) {
      serviceOrder.push_back(command.service);
    }
    commands.push_back(std::move(command));
  };

  for (const auto& described : commands::programCommands()) {
    add(described.identifier, described.arguments, described.answer, ShippedAccess::LocalPages);
  }
  for (const auto& described : bridge::builtInCommands()) {
    add(described.identifier, described.arguments, described.answer, ShippedAccess::None);
  }
  // The services exactly as the program registers them.
  host::HostBuilder builder;
  // A failed registration returns the commands collected so far, in the order added and without
  // the granted ones that lack an implementation.
  if (auto registered = program::registerServices(builder); !registered) return commands;
  for (const auto& service : builder.services()) {
    const host::CommandTable* table = service->commandTable();
    if (table == nullptr) continue;
    for (const auto& declared : table->commands()) {
      add(identifierOf(service->name(), declared.name), declared.arguments, declared.answer, ShippedAccess::None);
    }
  }

  // Granted commands that nothing implements, after the implemented ones of their service.
  std::set<std::string> implemented;
  for (const auto& command : commands) implemented.insert(command.identifier);
  std::map<std::string, std::vector<std::string>> missing;
  for (const auto& identifier : granted) {
    if (implemented.count(identifier) == 0) missing[serviceOf(identifier)].push_back(identifier);
  }
  std::vector<PageCommand> ordered;
  auto appendService = [&](const std::string& service) {
    for (const auto& command : commands) {
      if (command.service == service) ordered.push_back(command);
    }
    for (const auto& identifier : missing[service]) {
      ordered.push_back({identifier, service, false, {}, {}, ShippedAccess::LocalPagesOfMain});
    }
    // Lets the loop over the remaining services end, and also drops the empty entry that
    // missing[service] creates for a service with nothing missing.
    missing.erase(service);
  };
  // Services with at least one implemented command come first; those known only from grants follow
  // in the map's name order.
  for (const auto& service : serviceOrder) appendService(service);
  while (!missing.empty()) appendService(missing.begin()->first);
  return ordered;
}

std::string implementedCommandList(const std::vector<PageCommand>& commands) {
  std::string list =
      "# Every command a page can call, one a line: what a deployment grant may name. A grant\n"
      "# naming another stops the configure step and refuses the shop's settings file. Written\n"
      "# from the command tables by `pelmo-command-reference --write-commands <this file>`;\n"
      "# pelmo_services_unit_tests fails while the two differ.\n";
  for (const auto& command : commands) {
    if (command.implemented) list += command.identifier + "\n";
  }
  return list;
}

Result<std::string> replaceReference(std::string_view document, std::string_view reference) {
  const std::size_t begin = document.find(kBeginMarker);
  const std::size_t end = document.find(kEndMarker);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
    return fail("the command reference's marker lines are missing");
  }
  // Both markers stay, so a later run can replace the text again. The end marker follows the
  // reference directly and shares its last line unless the reference ends in a newline.
  const std::size_t afterBegin = begin + kBeginMarker.size();
  std::string replaced(document.substr(0, afterBegin));
  replaced += "\n";
  replaced += reference;
  replaced += document.substr(end);
  return replaced;
}

}  // namespace pelmo::reference
