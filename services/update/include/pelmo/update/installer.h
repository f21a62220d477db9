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

// One installation at a time into a location's directory: a process-wide lock and an flock
// on the location's parent directory, held for the life of the object. A background install
// and one a page started never overlap; the second is refused with kInstallInProgress.
inline constexpr std::string_view kInstallInProgress = "Another installation of Pelmo is in progress";
class InstallLock {
 public:
  static Result<InstallLock> acquire(const std::filesystem::path& location);
  InstallLock(InstallLock&& other) noexcept;
  InstallLock& operator=(InstallLock&&) = delete;
  ~InstallLock();

 private:
  explicit InstallLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Why `location` may not be replaced, or success.
Result<void> checkInstallLocation(const std::filesystem::path& location, std::string_view marker = kBundleMarker);

// Installs an "app" package: unpacks it beside the bundle and swaps it in, under the
// installation lock, after removing the .pelmo-unpack-* and .pelmo-backup-* directories an
// earlier, killed installation left there.
Result<void> installBundle(std::span<const std::uint8_t> package, const std::filesystem::path& location,
                           const InstallOptions& options);

// Installs verified package bytes the way the running program's kind (`bundleKind`) wants:
// "deb" through the install helper and dpkg (deb_install.h), any other as an "app" bundle.
Result<void> installPackage(std::span<const std::uint8_t> package, std::string_view signature,
                            const std::filesystem::path& location, std::string_view bundleKind,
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
