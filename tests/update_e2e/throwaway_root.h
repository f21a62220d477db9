#pragma once
// A root directory with a dpkg database of its own that lists the machine's packages as
// installed (with empty file lists: none of their files is there), removed afterwards: the
// Debian package installed, updated and purged there, never in the machine's own database.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <pelmo/process/run.h>

namespace pelmo::update_e2e {

class ThrowawayRoot {
 public:
  ThrowawayRoot();
  ~ThrowawayRoot();
  ThrowawayRoot(const ThrowawayRoot&) = delete;
  ThrowawayRoot& operator=(const ThrowawayRoot&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path bundle() const { return root_ / "opt/pelmo"; }

  process::RunResult dpkg(std::vector<std::string> arguments) const;
  // "<version> <state>" of a package in this root's database. dpkg-query reads the database
  // without its lock, so while a dpkg writes it the answer may be one from before: ask once
  // the dpkg that changes it has ended.
  std::string state(const std::string& package = "pelmo-desktop") const;
  // Whether a dpkg holds this root's database (its lock) now.
  bool dpkgRunning() const;
  // What `dpkg --audit` reports; empty when the database is consistent.
  std::string audit() const;
  // The install helper's folder, where it keeps its record and its copies.
  std::filesystem::path helperFolder() const { return root_ / "var/lib/pelmo-desktop"; }
  // Every file and link below the root outside dpkg's own database.
  std::vector<std::string> filesOutsideTheDatabase() const;

  // The helper of the installed bundle, run as pkexec runs it for nobody: its exit status and
  // its line without the prefix.
  std::pair<int, std::string> helper(const std::vector<std::string>& arguments) const;
  // Installs `package` (signed with `signature`), handed over as a file of nobody's in a
  // folder of nobody's, as the program hands it over.
  std::pair<int, std::string> helperInstall(const std::filesystem::path& package, const std::string& signature,
                                            bool automatic = false) const;

 private:
  std::filesystem::path root_;
};

// Without trailing line breaks and blanks.
std::string trimmed(std::string text);

}  // namespace pelmo::update_e2e
