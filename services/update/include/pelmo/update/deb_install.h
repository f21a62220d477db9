#pragma once
// Installing through the install helper (helper_install.h), the program's side. A program
// that came as a Debian package (bundle kind "deb") installs every update so: the update is
// the signed .deb of the new version, and dpkg stays the owner of every file. A folder bundle
// closed to its user installs its "app" package so too. The program writes the verified
// package to a private file and runs the helper beside its executable with that file and the
// signature, through pkexec unless this user may already make the change; the helper
// verifies everything again and decides everything else itself.
//
// The dpkg root is the directory the bundle is installed in, less /opt/pelmo: "/" for an
// installed program, a throwaway root in tests. Nothing that starts the helper chooses it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/support/result.h>
#include <pelmo/update/installer.h>
#include <pelmo/update/settings.h>

namespace pelmo::update {


// Where the Debian package keeps the bundle, below the dpkg root.
inline constexpr std::string_view kDebBundleDir = "opt/pelmo";
inline constexpr std::string_view kDebPackageName = "pelmo-desktop";
inline constexpr std::string_view kInstallHelperName = "pelmo-install-helper";

// The texts of a helper run that did not install: pkexec refused or dismissed (126), pkexec
// could not ask (127), and the helper's own refusal with its reason (dpkg's failures among them).
inline constexpr std::string_view kNotAuthorised =
    "Installing the update was not authorised: the administrator refused it or the password prompt was cancelled";
inline constexpr std::string_view kCannotAuthorise =
    "Installing the update was not authorised: the system could not ask for permission";
inline constexpr std::string_view kHelperRefusedPrefix = "The install helper did not install the update: ";

struct DpkgRoot {
  std::filesystem::path root;  // "/" on an installed system
  bool throwaway() const { return root != "/"; }
  std::filesystem::path adminDir() const { return root / "var/lib/dpkg"; }
  // dpkg's options for this root; a throwaway root's maintainer scripts run without chroot.
  std::vector<std::string> dpkgOptions() const;
};

// The dpkg root of a bundle directory <root>/opt/pelmo; fails for a bundle elsewhere.
Result<DpkgRoot> dpkgRootOfBundle(const std::filesystem::path& bundle);

// Runs the helper with `arguments`: through pkexec when `elevate`. Errors are the texts above.
Result<void> runInstallHelper(const std::filesystem::path& helper, const std::vector<std::string>& arguments,
                              bool elevate);

// The program's side of a Debian update: the package's own version must be the announced one
// (options.expectedVersion), then the helper installs it.
Result<void> installDebUpdate(std::span<const std::uint8_t> package, std::string_view signature,
                              const std::filesystem::path& bundle, const InstallOptions& options);

// Writes the verified package to a private file and runs `helper install` with it; a Debian
// package's own version is compared with options.expectedVersion first.
Result<void> installThroughHelper(std::span<const std::uint8_t> package, std::string_view signature,
                                  const std::filesystem::path& bundle, bool elevate, const InstallOptions& options,
                                  bool debian);

// Whether the package database or the helper's folder holds what an interrupted run left;
// the program then runs `helper recover` before its next automatic check.
bool interruptedInstallLeft(const std::filesystem::path& bundle, std::string_view bundleKind);

}  // namespace pelmo::update
