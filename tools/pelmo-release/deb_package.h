#pragma once
// The Debian package of an installed bundle tree (what `cmake --install --prefix TREE`
// lays out): the tree's files under /opt/pelmo with the program marked as bundle kind "deb"
// and the binaries stripped, the tree's share/ under /usr/share, /usr/bin/pelmo-desktop as a
// link to the program, the package's documents and lintian overrides, and the maintainer
// scripts. Library dependencies come from dpkg-shlibdeps; the programs the package starts
// are added to them. Built with dpkg-deb, owned by root.

#include <filesystem>
#include <string>

#include <pelmo/support/result.h>

namespace pelmo::release {

inline constexpr std::string_view kDebBundleDir = "/opt/pelmo";

struct DebPackage {
  std::filesystem::path tree;    // the installed bundle tree
  std::filesystem::path output;  // the .deb to write
  std::string version;           // the package version
  std::string maintainer;
  std::string homepage;
};

Result<void> buildDebPackage(const DebPackage& package);

// The name Debian gives the package file: pelmo-desktop_<version>_amd64.deb.
std::string debFileName(std::string_view version);

}  // namespace pelmo::release
