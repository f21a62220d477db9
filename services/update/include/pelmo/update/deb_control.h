#pragma once
// What the install helper reads from Debian packages and the package database: version
// order (dpkg's), dependency fields and the installed packages, so that a package the system
// cannot configure is refused before dpkg unpacks it.

#include <string>
#include <string_view>
#include <vector>

#include <pelmo/support/result.h>

namespace pelmo::update::deb {

// dpkg's order of versions ([epoch:]upstream[-revision]): <0, 0 or >0.
int compareVersions(std::string_view a, std::string_view b);

// One relation of a dependency field: "name[:arch] [(op version)]".
struct Relation {
  std::string name;
  std::string arch;     // empty: the native architecture (or "all")
  std::string op;       // "<<", "<=", "=", ">=", ">>"; empty: any version
  std::string version;
  std::string text() const;  // as written in a field
};
// Relations separated by "|": any one satisfies the dependency.
using Alternatives = std::vector<Relation>;

// A Depends or Pre-Depends field. Fails with "the dependency field is malformed near `...`".
Result<std::vector<Alternatives>> parseDependencyField(std::string_view field);

// A package in the database, from one line of
// dpkg-query --showformat='${Package}\t${Architecture}\t${Version}\t${db:Status-Status}\t${Provides}\n'.
struct InstalledPackage {
  std::string name;
  std::string arch;
  std::string version;
  std::string state;  // "installed", "unpacked", "config-files", ...
  std::vector<Relation> provides;
};
inline constexpr std::string_view kStatusFormat =
    "${Package}\\t${Architecture}\\t${Version}\\t${db:Status-Status}\\t${Provides}\\n";
// Lines that do not have the five fields are skipped.
std::vector<InstalledPackage> parseStatusLines(std::string_view text);

// The dependencies (each written as in the field) that no configured package of `installed`
// satisfies, directly or through what it provides.
std::vector<std::string> unmetDependencies(const std::vector<Alternatives>& depends,
                                           const std::vector<InstalledPackage>& installed,
                                           std::string_view nativeArch);

}  // namespace pelmo::update::deb
