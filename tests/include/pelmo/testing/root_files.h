#pragma once
// Files only root can change, for the tests of the shop's settings: a folder made below
// PELMO_TEST_ROOT_FILES_DIR (below /run, root's alone, whatever folder the clone is in), written
// with the modes and owners a test asks for, and removed afterwards. Tests that need it skip when
// not run as root or when that folder is not root's alone.
//
//   pelmo::testing::RootFiles files("settings");      // <root files>/settings-<pid>
//   pelmo::testing::RootFiles fixed("program", false);  // <root files>/program (a path built in)
//   if (!files.usable()) GTEST_SKIP() << files.whyNot();
//   files.write("etc/pelmo/settings.json", "{}");      // 0644, folders 0755, owned by root
//   files.chown("etc/pelmo/settings.json", 65534);
//   files.chmod("etc/pelmo/settings.json", 0664);
//   files.symlink("etc/pelmo/settings.json", "/elsewhere/settings.json");

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace pelmo::testing {

class RootFiles {
 public:
  explicit RootFiles(std::string_view name, bool ofThisProcess = true)
      : path_(std::filesystem::path(PELMO_TEST_ROOT_FILES_DIR) /
              (std::string(name) + (ofThisProcess ? "-" + std::to_string(::getpid()) : ""))) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    makeFolders(path_);
    if (::geteuid() != 0) {
      whyNot_ = "these tests make files owned by root and by others: run them as root";
      return;
    }
    // The folder and every folder above it must be root's alone for a good case to pass.
    for (std::filesystem::path folder = path_; !folder.empty(); folder = folder.parent_path()) {
      struct stat status {};
      if (::stat(folder.c_str(), &status) != 0 || status.st_uid != 0 || (status.st_mode & 022) != 0) {
        whyNot_ = folder.string() + " is not root's alone, so no file below it counts";
        return;
      }
      if (folder == folder.parent_path()) break;
    }
  }
  ~RootFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  RootFiles(const RootFiles&) = delete;
  RootFiles& operator=(const RootFiles&) = delete;

  bool usable() const { return whyNot_.empty(); }
  const std::string& whyNot() const { return whyNot_; }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

  // Writes the file (replacing what is there, a link included) with mode 0644, root's.
  void write(std::string_view relative, std::string_view text) const {
    const auto file = path_ / relative;
    makeFolders(file.parent_path());
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    std::ofstream(file, std::ios::binary) << text;
    ::chmod(file.c_str(), 0644);
  }
  void chmod(std::string_view relative, mode_t mode) const { ::chmod((path_ / relative).c_str(), mode); }
  void chown(std::string_view relative, uid_t owner) const {
    if (::lchown((path_ / relative).c_str(), owner, 0) != 0) {
      throw std::system_error(errno, std::generic_category(), "lchown " + (path_ / relative).string());
    }
  }
  void symlink(std::string_view relative, const std::filesystem::path& target) const {
    const auto link = path_ / relative;
    makeFolders(link.parent_path());
    std::error_code ignored;
    std::filesystem::remove(link, ignored);
    std::filesystem::create_symlink(target, link);
  }
  void remove(std::string_view relative) const {
    std::error_code ignored;
    std::filesystem::remove_all(path_ / relative, ignored);
  }

 private:
  // Folders made here are 0755 whatever the umask.
  static void makeFolders(const std::filesystem::path& folder) {
    if (folder.empty() || std::filesystem::exists(folder)) return;
    makeFolders(folder.parent_path());
    ::mkdir(folder.c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
  }

  std::filesystem::path path_;
  std::string whyNot_;
};

}  // namespace pelmo::testing
