#pragma once
// The files of packaging/ that pelmo-settings puts in place, embedded when it is built.

#include <string_view>

namespace pelmo::settings_tool::packaged {

extern const std::string_view autostartEntry;  // com.pelmo.app-autostart.desktop.in, with @PELMO_BUNDLE_DIR@
extern const std::string_view polkitRule;      // com.pelmo.app.install-update.rules

}  // namespace pelmo::settings_tool::packaged
