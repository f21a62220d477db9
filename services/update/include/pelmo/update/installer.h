#pragma once
// Replacing the installed bundle with a verified package.
//
// On Linux the bundle is the directory that holds the executable, marked as the program's
// own by a marker file beside the executable. The new bundle is unpacked next to the old one
// (same file system, so every move is a rename) and swapped in with one atomic exchange where
// the system offers it; at no moment is the install location empty or half written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <pelmo/config/target.h>
#include <pelmo/support/result.h>
#include <pelmo/update/settings.h>

namespace pelmo::update {

// The file that marks a directory as a Pelmo bundle; the packaging step writes it beside the
// executable.
inline constexpr std::string_view kBundleMarker = ".pelmo-bundle";

inline constexpr std::string_view kPrivilegedMoveFailed = "Failed to move the new app into place";

// Steps an installation passes, in order; a test hook may stop the process at any of them.
enum class InstallStep {
  Checked,        // the location was checked; nothing written yet
  Unpacked,       // the new bundle is complete beside the old one
  Swapped,        // the new bundle is at the location, the old one beside it
  Touched,        // "touch" has run on the location
  CleanedUp,      // temporary directories removed
};
std::string_view installStepName(InstallStep step);

struct InstallOptions {
  const config::TargetConstants* target = nullptr;
  // Called at each step; tests use it to stop the process there.
  std::function<void(InstallStep)> stepHook;
  // Runs the privileged move when a rename is refused for permission: the fixed helper
  // program with the unpacked directory and the location as two arguments. Empty: none.
  using PrivilegedMove =
      std::function<Result<void>(const std::filesystem::path& unpacked, const std::filesystem::path& location)>;
  PrivilegedMove privilegedMove;
  // Refuse locations that are system directories or hold no bundle marker.
  bool requireBundleMarker = true;
  archive::ExtractLimits limits = deploymentLimits().archive;
};

// Why `location` may not be replaced, or success.
Result<void> checkInstallLocation(const std::filesystem::path& location, std::string_view marker = kBundleMarker);

Result<void> installBundle(std::span<const std::uint8_t> package, const std::filesystem::path& location,
                           const InstallOptions& options);

// The AppleScript that the macOS build runs with administrator privileges when moving the
// new bundle into a protected location: delete the old bundle and, only if that worked, move
// the unpacked one there, both paths as single-quoted shell words inside an AppleScript string.
std::string privilegedMoveAppleScript(std::string_view unpacked, std::string_view location);

// The Linux privileged move: runs `pkexec <helper> <unpacked> <location>` and waits. The
// helper is a fixed program; the paths are separate arguments, never a command string.
Result<void> runPkexecHelper(const std::filesystem::path& helper, const std::filesystem::path& unpacked,
                             const std::filesystem::path& location);

// What the install helper does as the privileged user: checks the location, brings the
// unpacked bundle onto the location's file system if needed and swaps it in.
Result<void> privilegedSwap(const std::filesystem::path& unpacked, const std::filesystem::path& location);

// A path as one single-quoted shell word ("'" written as '\'').
std::string shellQuote(std::string_view text);

}  // namespace pelmo::update
