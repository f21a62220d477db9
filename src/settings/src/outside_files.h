#pragma once
// What the shop's settings need outside the program, which `pelmo-settings apply` puts in
// place or removes: the XDG autostart entry (start with the session) and the polkit rule that
// lets the active local user run the install helper without a password (updates that arrive
// by themselves; polkit reads JavaScript rules from /etc/polkit-1/rules.d).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/config/managed_settings.h>
#include <pelmo/support/result.h>

namespace pelmo::settings_tool {

inline constexpr std::string_view kAutostartEntry = "etc/xdg/autostart/com.pelmo.app.desktop";
inline constexpr std::string_view kPolkitRule = "etc/polkit-1/rules.d/70-com.pelmo.app.install-update.rules";

// One file below the root: its contents when the settings want it, else nothing (removed).
struct OutsideFile {
  std::string_view path;  // relative to the root
  std::optional<std::string> contents;
};

// The files the settings `values` want, for the program installed in `bundle` (its path on
// the system, e.g. /opt/pelmo).
std::vector<OutsideFile> outsideFiles(const config::DeploymentSettings& values, const std::string& bundle);

// Puts `file` in place below `root` (written atomically, mode 0644, folders made as needed)
// or removes it; answers what it did ("wrote ...", "removed ...", "... is in place"), or
// nothing when there was nothing to remove.
Result<std::optional<std::string>> putInPlace(const OutsideFile& file, const std::filesystem::path& root);

}  // namespace pelmo::settings_tool
