#pragma once
// The kind of package the running program was installed from. The executable carries a
// 27-byte marker, "PELMO-BUNDLE-KIND:" and a 9-byte field, that a packaging step overwrites
// to name the package it made ("deb", "rpm", "appimage", "msi", "nsis"); an untouched or
// unknown field means the target's default kind ("app"). The updater sends the kind to the
// update server and picks the package of that kind from a release.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/config/target.h>
#include <pelmo/support/result.h>

namespace pelmo::config {

inline constexpr std::size_t kBundleKindMarkerSize = 27;
inline constexpr std::size_t kBundleKindFieldSize = 9;

// The kinds a marker may name.
inline constexpr std::array<std::string_view, 5> kMarkedBundleKinds = {"deb", "rpm", "appimage", "msi", "nsis"};

// The kind a marker's field names: one of kMarkedBundleKinds, else `fallback`.
std::string_view bundleKindFromField(std::span<const char, kBundleKindFieldSize> field, std::string_view fallback);

// This executable's kind: its marker's, else the target's default.
std::string_view runningBundleKind(const TargetConstants& target);

// The platform keys of a release manifest the updater tries, in order:
// "<os>-<arch>-<kind>", then "<os>-<arch>".
std::array<std::string, 2> updaterPlatformKeys(const TargetConstants& target, std::string_view bundleKind);

// The packaging step: writes `kind` (one of kMarkedBundleKinds) into the one marker found in
// the executable's bytes. Fails when the bytes hold no marker or more than one.
Result<void> writeBundleKindMarker(std::vector<std::uint8_t>& executable, std::string_view kind);
// The kind the marker in the executable's bytes names, or `fallback`; fails like the writer.
Result<std::string> readBundleKindMarker(std::span<const std::uint8_t> executable, std::string_view fallback);

}  // namespace pelmo::config
