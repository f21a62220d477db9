#pragma once
// What the install helper does as the privileged user. It takes as little as it can from
// whoever starts it: the path of a package and its signature. Everything else it works out
// itself: the bundle it belongs to (from /proc/self/exe), whether that bundle came as the
// Debian package (then dpkg installs it into the system the bundle is part of) or as a
// folder, the key (built in), the installed version, its own folder for copies and kept
// releases. It installs only what it verified itself, only a newer version than the
// installed one, and only into its own bundle.
//
//   install [--automatic] PACKAGE SIGNATURE
//       Verifies and installs. --automatic: an automatic update, whose first two starts must
//       prove the release (see `starting`); the release it replaced is kept for the way back.
//   recover
//       Finishes what an interrupted run left: the package database's pending work until
//       `dpkg --audit` is clean, and the copies in its folder.
//   starting / started
//       A release on probation begins a start / has shown its start page. A start that does
//       not show it within the start window takes the kept previous release back.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <pelmo/support/result.h>
#include <pelmo/update/helper_record.h>
#include <pelmo/update/settings.h>
#include <pelmo/update/verified_copy.h>

namespace pelmo::update {

struct HelperContext {
  std::filesystem::path bundle;  // the folder the helper's own executable is in
  std::string pubkey;            // built into the helper
  UpdateLimits limits = deploymentLimits();
  std::optional<CallingUser> caller;  // the user pkexec runs it for
  std::chrono::seconds startWindow{120};
  std::chrono::seconds lockWait{120};  // for a package database another program holds
  // The installed version of a folder bundle whose marker names none (the helper ships in
  // the bundle, so its own version is the bundle's).
  std::string ownVersion;
};

// The helper's context from /proc/self/exe and the environment; fails when the helper or a
// folder above it may be changed by anyone but root (pkexec would then run what they put
// there).
Result<HelperContext> helperContext(std::string_view pubkey, std::string_view ownVersion,
                                    std::chrono::seconds startWindow, std::chrono::seconds lockWait);

Result<void> helperInstall(const HelperContext& context, const std::filesystem::path& package,
                           std::string_view signature, bool automatic);
Result<void> helperRecover(const HelperContext& context);
// Forks the watcher of the start's window; the caller returns at once.
Result<void> helperStarting(const HelperContext& context);
Result<void> helperStarted(const HelperContext& context);

// The text of a refused downgrade or reinstall.
std::string notNewerText(std::string_view package, std::string_view installed);

// The version a folder bundle's marker names (its first line), empty when none.
std::string bundleMarkerVersion(const std::filesystem::path& bundle);

}  // namespace pelmo::update
