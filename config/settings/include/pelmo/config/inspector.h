#pragma once
// Whether the web inspector may open in a window: the one answer every part that could open
// it asks.

#include <pelmo/config/app_settings.h>

namespace pelmo::config {

// Only where the window's configuration turns its developer tools on, and never in till mode
// (the person at the till must not reach the page's insides).
bool inspectorMayOpen(const AppSettings& settings, const WindowSettings& window);

}  // namespace pelmo::config
