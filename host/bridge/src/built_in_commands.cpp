/*
 * Supplies a fixed table of plugin commands, each row giving a name, the shape of its arguments
 * and its result type. The table is built on the first call and shared by later ones.
 */
#include <pelmo/bridge/bridge.h>

namespace pelmo::bridge {

const std::vector<host::CommandDescription>& builtInCommands() {
  static const std::vector<host::CommandDescription> kCommands = {
      {"plugin:event|listen", "{ event: string; target: EventTarget; handler: number }", "number"},
      {"plugin:event|unlisten", "{ event: string; eventId: number }", "null"},
      {"plugin:event|emit", "{ event: string; payload?: unknown }", "null"},
      {"plugin:event|emit_to", "{ target: EventTarget; event: string; payload?: unknown }", "null"},
      {"plugin:resources|close", "{ rid: number }", "null"},
      {"plugin:webview|print", "{}", "null"},
  };
  return kCommands;
}

}  // namespace pelmo::bridge
