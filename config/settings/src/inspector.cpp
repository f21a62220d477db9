#include <pelmo/config/inspector.h>

namespace pelmo::config {

bool inspectorMayOpen(const AppSettings& settings, const WindowSettings& window) {
  if (settings.till.enabled) return false;
  return window.devtools.value_or(false);
}

}  // namespace pelmo::config
