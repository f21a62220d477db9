/*
 * Lets till mode veto the inspector, otherwise follows the development switch.
 */
#include <pelmo/config/inspector.h>

namespace pelmo::config {

bool inspectorMayOpen(const AppSettings& settings, const WindowSettings&) {
  if (settings.till.enabled) return false;
  return settings.development.inspector;
}

}  // namespace pelmo::config
