#pragma once
// Installing an update of a program that came as a Debian package (bundle kind "deb"). The
// update is the signed .deb of the new version. The program, after verifying it as it does
// every download, hands it to the install helper beside the executable (through pkexec
// unless this user may already change the package database); the helper, as the privileged
// user, verifies the signature again against the key built into it and hands the package to
// dpkg, which stays the owner of every file. A package that an earlier, killed installation
// left unpacked or half-configured is configured first.
//
// The dpkg root is the directory the bundle is installed in, less /opt/pelmo: "/" for an
// installed program, a throwaway root in tests. Nothing that starts the helper chooses it.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/support/result.h>
#include <pelmo/update/settings.h>

namespace pelmo::update {

// Where the Debian package keeps the bundle, below the dpkg root.
inline constexpr std::string_view kDebBundleDir = "opt/pelmo";
inline constexpr std::string_view kDebPackageName = "pelmo-desktop";
inline constexpr std::string_view kInstallHelperName = "pelmo-install-helper";

struct DpkgRoot {
  std::filesystem::path root;  // "/" on an installed system
  bool throwaway() const { return root != "/"; }
  std::filesystem::path adminDir() const { return root / "var/lib/dpkg"; }
  // dpkg's options for this root; a throwaway root has no system beside the package, so its
  // dependencies cannot be met and its maintainer scripts run without chroot.
  std::vector<std::string> dpkgOptions() const;
};

// The dpkg root of a bundle directory <root>/opt/pelmo; fails for a bundle elsewhere.
Result<DpkgRoot> dpkgRootOfBundle(const std::filesystem::path& bundle);

// The program's side: writes the verified package to a private file and runs the helper of
// `bundle` with it. Errors: "Failed to move the new app into place" when pkexec was refused
// or dismissed, otherwise the helper's own text.
Result<void> installDebUpdate(std::span<const std::uint8_t> package, std::string_view signature,
                              const std::filesystem::path& bundle);

// The helper's side, run as the privileged user: `packageFile` and `signature` (base64 of
// a minisign signature file) as the program passed them, `pubkey` built into the helper.
Result<void> installVerifiedDeb(const std::filesystem::path& packageFile, std::string_view signature,
                                std::string_view pubkey, const DpkgRoot& root, const UpdateLimits& limits);

}  // namespace pelmo::update
