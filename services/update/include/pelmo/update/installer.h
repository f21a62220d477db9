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
#include <vector>

#include <pelmo/config/target.h>
#include <pelmo/support/result.h>
#include <pelmo/update/settings.h>

namespace pelmo::update {

// The file that marks a directory as a Pelmo bundle; the packaging step writes it beside the
// executable.
inline constexpr std::string_view kBundleMarker = ".pelmo-bundle";

// Steps an installation passes, in order; a test hook may stop the process at any of them.
enum class InstallStep {
  Checked,        // the location was checked; nothing written yet
  Unpacked,       // the new bundle is complete beside the old one
  Swapped,        // the new bundle is at the location, the old one beside it
  Touched,        // "touch" has run on the location
  CleanedUp,      // temporary directories removed
};
std::string_view installStepName(InstallStep step);

// Runs the install helper with `arguments`, through pkexec when `elevate`; tests replace it
// to run the helper as pkexec would. Unset: runInstallHelper (deb_install.h).
using HelperRunner = std::function<Result<void>(const std::filesystem::path& helper,
                                                const std::vector<std::string>& arguments, bool elevate)>;

// The bundle marker's first line names the bundle's version; the packaging step writes it.
struct InstallOptions {
  const config::TargetConstants* target = nullptr;
  // Called at each step; tests use it to stop the process there.
  std::function<void(InstallStep)> stepHook;
  // Installs the verified package through the install helper when this user may not replace
  // the bundle (pkexec with the helper beside the executable); it verifies it again and
  // installs it into its own bundle. Empty: none, the refusal's own text is given.
  using PrivilegedInstall =
      std::function<Result<void>(std::span<const std::uint8_t> package, std::string_view signature,
                                 const std::filesystem::path& location, const InstallOptions& options)>;
  PrivilegedInstall privilegedInstall;
  // Refuse locations that are system directories or hold no bundle marker.
  bool requireBundleMarker = true;
  archive::ExtractLimits limits = deploymentLimits().archive;
  // Called with the version the unpacked bundle's marker names (empty: none) before the new
  // bundle is swapped in; a failure installs nothing.
  std::function<Result<void>(const std::string& packagedVersion)> checkVersion;
  // The version the update server announced: the package must be that version (the Debian
  // package's Version field, the bundle marker's version). Empty: not checked.
  std::string expectedVersion;
  // An automatic update: the helper keeps the release it replaces for the way back.
  bool automatic = false;
  HelperRunner helperRunner;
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
// earlier, killed installation left there. Where the bundle's folder is closed to this user
// the package goes to options.privilegedInstall instead, after it was unpacked here once to
// check its version.
Result<void> installBundle(std::span<const std::uint8_t> package, const std::filesystem::path& location,
                           const InstallOptions& options, std::string_view signature = {});

// Removes the .pelmo-unpack-* and .pelmo-backup-* directories a killed installation left in
// `parent`. Only under the installation lock.
void sweepInstallLeftovers(const std::filesystem::path& parent);

// The text of a package whose own version is not the one the update server announced.
std::string versionMismatchText(std::string_view packaged, std::string_view announced);

// Installs verified package bytes the way the running program's kind (`bundleKind`) wants:
// "deb" through the install helper and dpkg (deb_install.h), any other as an "app" bundle.
Result<void> installPackage(std::span<const std::uint8_t> package, std::string_view signature,
                            const std::filesystem::path& location, std::string_view bundleKind,
                            const InstallOptions& options);

// The AppleScript that the macOS build runs with administrator privileges when moving the
// new bundle into a protected location: delete the old bundle and, only if that worked, move
// the unpacked one there, both paths as single-quoted shell words inside an AppleScript string.
std::string privilegedMoveAppleScript(std::string_view unpacked, std::string_view location);

// A path as one single-quoted shell word ("'" written as '\'').
std::string shellQuote(std::string_view text);

}  // namespace pelmo::update
