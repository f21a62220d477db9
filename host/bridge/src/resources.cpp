/*
 * Finds the resource table holding an id, trying the calling web view first, then its window, then
 * the app, and words the error text for an invalid id.
 */
#include <pelmo/bridge/resources.h>

namespace pelmo::bridge {

std::string invalidResourceText(host::ResourceId id) {
  return "The resource id " + std::to_string(id) + " is invalid.";
}

host::ResourceTable* findResourceTable(const host::Invocation& call, host::ResourceId id) {
  if (call.webview) {
    if (call.webview->resources().get(id)) return &call.webview->resources();
    if (auto window = call.webview->window(); window && window->resources().get(id)) return &window->resources();
  }
  if (call.app && call.app->resources().get(id)) return &call.app->resources();
  return nullptr;
}

}  // namespace pelmo::bridge
