#pragma once
// Whether the web inspector may open in a window: the one answer every part that could open
// it asks.

#include <pelmo/config/app_settings.h>

namespace pelmo::config {

// Only in a development build started with the inspector on (PELMO_DEVTOOLS=1, see
// pelmo/config/development.h), for every window and page alike, and never in till mode (the
// person at the till must not reach the page's insides). The window setting "devtools" turns
// nothing on.
bool inspectorMayOpen(const AppSettings& settings, const WindowSettings& window);

}  // namespace pelmo::config
