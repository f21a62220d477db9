#include <pelmo/config/inspector.h>

namespace pelmo::config {

bool inspectorMayOpen(const AppSettings& settings, const WindowSettings&) {
  return settings.development.inspector;
}

}  // namespace pelmo::config
