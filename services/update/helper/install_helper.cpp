// pelmo-install-helper UNPACKED LOCATION
// pelmo-install-helper --deb PACKAGE SIGNATURE
// Run through pkexec when the program may not replace its own bundle or change the package
// database. The first form swaps the unpacked bundle in for the installed one. The second
// verifies the Debian package of an update against the key built into this helper (the
// program verified it too, but the helper trusts nothing it is handed) and installs it with
// dpkg into the root this helper itself is installed in. Every path arrives as a separate
// argument; nothing is interpreted by a shell.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <pelmo/update/deb_install.h>
#include <pelmo/update/installer.h>

#include "helper_key.h"

namespace {

int report(const std::string& error) {
  std::fprintf(stderr, "pelmo-install-helper: %s\n", error.c_str());
  return 1;
}

int installDeb(const char* package, const char* signature) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return report("cannot find this helper's own path: " + error.message());
  auto root = pelmo::update::dpkgRootOfBundle(self.parent_path());
  if (!root) return report(root.error());
  // Started through pkexec, the helper installs only into the system itself.
  if (std::getenv("PKEXEC_UID") != nullptr && root->throwaway()) {
    return report("refusing to install into `" + root->root.string() + "` for another user");
  }
  auto installed = pelmo::update::installVerifiedDeb(package, signature, pelmo::update::helperPublicKey(), *root,
                                                     pelmo::update::deploymentLimits());
  return installed ? 0 : report(installed.error());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--deb") == 0) return installDeb(argv[2], argv[3]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: pelmo-install-helper UNPACKED LOCATION\n"
                         "       pelmo-install-helper --deb PACKAGE SIGNATURE\n");
    return 2;
  }
  auto swapped = pelmo::update::privilegedSwap(argv[1], argv[2]);
  return swapped ? 0 : report(swapped.error());
}
