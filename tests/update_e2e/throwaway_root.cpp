#include "throwaway_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include <pelmo/update/deb_install.h>

#include "update_fixture.h"

namespace pelmo::update_e2e {

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
constexpr const char* kToolPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

}  // namespace

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

ThrowawayRoot::ThrowawayRoot() : root_(makeTempDirectory("pelmo-dpkg-root-")) {
  fs::permissions(root_, fs::perms(0755));
  for (const char* dir : {"info", "updates", "triggers", "alternatives"}) {
    fs::create_directories(root_ / "var/lib/dpkg" / dir);
  }
  fs::copy_file("/var/lib/dpkg/status", root_ / "var/lib/dpkg/status");
  writeFile(root_ / "var/lib/dpkg/available", "");
  for (const auto& entry : fs::directory_iterator("/var/lib/dpkg/info")) {
    const std::string name = entry.path().filename().string();
    const std::string extension = entry.path().extension().string();
    if (extension != ".list" && extension != ".md5sums") continue;
    // dpkg looks for "name.list" where the machine has "name:arch.list", and the other way round.
    writeFile(root_ / "var/lib/dpkg/info" / name, "");
    writeFile(root_ / "var/lib/dpkg/info" / (name.substr(0, name.find(':')) + extension), "");
  }
}

ThrowawayRoot::~ThrowawayRoot() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

process::RunResult ThrowawayRoot::dpkg(std::vector<std::string> arguments) const {
  std::vector<std::string> all = update::DpkgRoot{root_}.dpkgOptions();
  all.insert(all.end(), arguments.begin(), arguments.end());
  return run("dpkg", all);
}

std::string ThrowawayRoot::state(const std::string& package) const {
  return trimmed(run("dpkg-query", {"--admindir=" + (root_ / "var/lib/dpkg").string(), "--show",
                                    "--showformat=${Version} ${db:Status-Status}", package})
                     .output);
}

bool ThrowawayRoot::dpkgRunning() const {
  const int fd = ::open((root_ / "var/lib/dpkg/lock").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

std::string ThrowawayRoot::audit() const { return trimmed(dpkg({"--audit"}).output); }

std::vector<std::string> ThrowawayRoot::filesOutsideTheDatabase() const {
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root_).string();
    if (relative == "var/lib/dpkg") {
      it.disable_recursion_pending();
    } else if (!it->is_directory() || it->is_symlink()) {
      files.push_back(relative);
    }
  }
  return files;
}

std::pair<int, std::string> ThrowawayRoot::helper(const std::vector<std::string>& arguments) const {
  process::RunOptions options;
  options.environment = {kToolPath, "PKEXEC_UID=" + std::to_string(kNobody)};
  options.captureErrors = true;
  auto ran = process::runToEnd((bundle() / std::string(update::kInstallHelperName)).string(), arguments, options);
  if (!ran) throw std::runtime_error(ran.error());
  std::string text = trimmed(ran->errors);
  constexpr std::string_view kPrefix = "pelmo-install-helper: ";
  if (const auto at = text.rfind(kPrefix); at != std::string::npos) text = text.substr(at + kPrefix.size());
  return {ran->status, text};
}

std::pair<int, std::string> ThrowawayRoot::helperInstall(const fs::path& package, const std::string& signature,
                                                         bool automatic) const {
  const fs::path handed = root_ / "handed-over" / package.filename();
  fs::create_directories(handed.parent_path());
  fs::copy_file(package, handed, fs::copy_options::overwrite_existing);
  for (const fs::path& owned : {handed.parent_path(), handed}) {
    if (::chown(owned.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("chown failed");
  }
  std::vector<std::string> arguments = {"install"};
  if (automatic) arguments.push_back("--automatic");
  arguments.insert(arguments.end(), {handed.string(), signature});
  auto outcome = helper(arguments);
  fs::remove_all(handed.parent_path());
  return outcome;
}

}  // namespace pelmo::update_e2e
