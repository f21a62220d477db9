#include <pelmo/update/installer.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <sys/file.h>

#include <mutex>
#include <optional>

#include <pelmo/archive/extract.h>
#include <pelmo/update/deb_install.h>
#include <pelmo/update/helper_install.h>

extern char** environ;

namespace pelmo::update {
namespace fs = std::filesystem;
namespace {

std::string osError(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// A read-only file system counts as a permission problem too, so it also leads to the privileged
// move when one is configured.
bool isPermissionError(int code) { return code == EACCES || code == EPERM || code == EROFS; }

// A new directory `<parent>/<prefix>XXXXXX`; errno is kept on failure.
Result<fs::path> makeTempDir(const fs::path& parent, std::string_view prefix, int& error) {
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string,
  // and afterwards it holds the real path.
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = errno;
    return fail(osError(error));
  }
  error = 0;
  return fs::path(pattern);
}

// Removes a tree, also one holding read-only directories (a bundle may ship them).
void removeTree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  // A missing path counts as done. The status is taken without following links, so a dangling link
  // still counts as present.
  if (!error || !fs::exists(fs::symlink_status(path))) return;
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Owner rights are added while the iterator stands on the directory, before the next increment
    // tries to enter it. Links are skipped because changing permissions follows them and would
    // reach outside the tree.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  // The iterator visits only what lies below the root, so the root gets its rights here before the
  // second attempt.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path, error);
}

// Swaps two existing paths in one atomic step, so there is no moment at which the location is
// missing. `error` is written only on failure.
bool exchange(const fs::path& a, const fs::path& b, int& error) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  error = errno;
  return false;
}

bool renamePath(const fs::path& from, const fs::path& to, int& error) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  error = errno;
  return false;
}

// Runs `program` with one argument and waits; its outcome is not looked at.
void runAndWait(std::string_view program, const fs::path& argument) {
  std::string name(program);
  std::string arg = argument.string();
  char* argv[] = {name.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, name.c_str(), nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  // A signal can interrupt the wait, so it is repeated; otherwise the caller would go on while the
  // program still runs.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

constexpr std::array<std::string_view, 18> kSystemDirectories = {
    "/", "/bin", "/boot", "/dev", "/etc", "/home", "/lib", "/lib32", "/lib64", "/opt", "/proc", "/root",
    "/sbin", "/srv", "/sys", "/tmp", "/usr", "/var"};

// Compares whole normalised paths, so a bundle further down is still allowed. `/opt` is refused
// and `/opt/app` is not; `/usr/share` and `/usr/local/lib` are refused as direct children, while
// `/usr/share/app` passes.
bool isSystemDirectory(const fs::path& path) {
  const std::string text = path.lexically_normal().string();
  std::string_view trimmed(text);
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  for (auto system : kSystemDirectories) {
    if (trimmed == system) return true;
  }
  // Everything under /usr and the top of /usr/local's tree are shared program directories.
  for (std::string_view shared : {"/usr/", "/usr/local/"}) {
    if (trimmed.substr(0, shared.size()) == shared && trimmed.find('/', shared.size()) == std::string_view::npos) return true;
  }
  if (const char* home = std::getenv("HOME"); home && *home && fs::path(home).lexically_normal() == fs::path(trimmed)) return true;
  return false;
}

// One mutex for the whole process, whatever the location. The file lock taken beside it covers one
// parent directory across processes.
std::mutex& processInstallMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// What a killed installation leaves beside the bundle. Called under the installation lock,
// so none of them belongs to an installation still running.
void sweepInstallLeftovers(const fs::path& parent) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(parent, error)) {
    const std::string name = entry.path().filename().string();
    if ((name.starts_with(".pelmo-unpack-") || name.starts_with(".pelmo-backup-")) &&
        entry.is_directory(error) && !entry.is_symlink(error)) {
      removeTree(entry.path());
    }
  }
}

std::string versionMismatchText(std::string_view packaged, std::string_view announced) {
  return "The downloaded package is version " + std::string(packaged.empty() ? "(none)" : packaged) + ", not the " +
         std::string(announced) + " the update server announced";
}

// Takes the process mutex first and the file lock second, and neither waits: a busy lock is
// reported as an installation in progress. Each failure after the first step has to unlock the
// mutex again, or later installations in this process would be refused. The lock must be destroyed
// on the thread that acquired it, as std::mutex requires.
Result<InstallLock> InstallLock::acquire(const fs::path& location) {
  if (!processInstallMutex().try_lock()) return fail(std::string(kInstallInProgress));
  fs::path parent = location.lexically_normal().parent_path();
  if (parent.empty()) parent = ".";
  // Close-on-exec matters here: a spawned program that inherited the descriptor would keep the
  // file lock held after this process closes its own copy.
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    processInstallMutex().unlock();
    return fail(osError(error));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because the calls that follow may change errno.
    const int error = errno;
    ::close(fd);
    processInstallMutex().unlock();
    return fail(error == EWOULDBLOCK ? std::string(kInstallInProgress) : osError(error));
  }
  return InstallLock(fd);
}

// The source is marked empty so that its destructor releases nothing and the lock is given up
// once.
InstallLock::InstallLock(InstallLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

InstallLock::~InstallLock() {
  if (fd_ < 0) return;
  ::close(fd_);
  processInstallMutex().unlock();
}

std::string_view installStepName(InstallStep step) {
  switch (step) {
    case InstallStep::Checked: return "checked";
    case InstallStep::Unpacked: return "unpacked";
    case InstallStep::Swapped: return "swapped";
    case InstallStep::Touched: return "touched";
    case InstallStep::CleanedUp: return "cleaned-up";
  }
  return "unknown";
}

// Changes nothing on disk. Both the path as given and its resolved form are tested, so a link with
// a harmless name that leads to a system directory is refused as well. If resolving fails, the
// given path stands in for it.
Result<void> checkInstallLocation(const fs::path& location, std::string_view marker) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(location, error);
  if (error) resolved = location;
  if (isSystemDirectory(location) || isSystemDirectory(resolved)) {
    return fail("Refusing to install into `" + location.string() + "`: it is a system directory, not the program's bundle");
  }
  if (!fs::is_regular_file(location / marker, error)) {
    return fail("Refusing to install into `" + location.string() + "`: it holds no `" + std::string(marker) +
                "` marker, so it is not the program's bundle");
  }
  return {};
}

Result<void> installBundle(std::span<const std::uint8_t> package, const fs::path& requestedLocation,
                           const InstallOptions& options, std::string_view signature) {
  const fs::path location = requestedLocation.lexically_normal();
  auto step = [&](InstallStep reached) {
    if (options.stepHook) options.stepHook(reached);
  };
  if (options.requireBundleMarker) {
    if (auto checked = checkInstallLocation(location); !checked) return checked;
  }
  auto acquired = InstallLock::acquire(location);
  if (!acquired) return fail(acquired.error());
  std::optional<InstallLock> lock(std::move(acquired.value()));
  step(InstallStep::Checked);

  // Unpacked beside the old bundle, so the swap is a rename within one file system. Where the
  // parent is closed to this user, it is unpacked in the temporary directory only to check
  // it, and the install helper installs the package.
  const fs::path parent = location.parent_path();
  sweepInstallLeftovers(parent);
  int error = 0;
  bool privileged = false;
  auto unpack = makeTempDir(parent, ".pelmo-unpack-", error);
  if (!unpack && isPermissionError(error) && options.privilegedInstall) {
    std::error_code tempError;
    fs::path temp = fs::temp_directory_path(tempError);
    if (tempError) temp = "/tmp";
    unpack = makeTempDir(temp, "pelmo-unpack-", error);
    privileged = true;
  }
  if (!unpack) return fail(unpack.error());
  const fs::path unpacked = unpack.value();

  if (auto extracted = archive::extractBundle(package, unpacked, options.limits); !extracted) {
    removeTree(unpacked);
    return extracted;
  }
  // The new bundle takes over the location's marker, so the next update finds its way too.
  if (options.requireBundleMarker && !fs::exists(fs::symlink_status(unpacked / kBundleMarker))) {
    std::error_code copyError;
    fs::copy_file(location / kBundleMarker, unpacked / kBundleMarker, copyError);
    if (copyError) {
      removeTree(unpacked);
      return fail(copyError.message());
    }
  }
  const std::string packagedVersion = bundleMarkerVersion(unpacked);
  if (!options.expectedVersion.empty() && packagedVersion != options.expectedVersion) {
    removeTree(unpacked);
    return fail(versionMismatchText(packagedVersion, options.expectedVersion));
  }
  if (options.checkVersion) {
    if (auto allowed = options.checkVersion(packagedVersion); !allowed) {
      removeTree(unpacked);
      return allowed;
    }
  }
  // mkdtemp made the directory private; the bundle keeps the permissions of the one it replaces.
  struct stat current {};
  if (::stat(location.c_str(), &current) == 0) ::chmod(unpacked.c_str(), current.st_mode & 07777);
  step(InstallStep::Unpacked);

  // The helper takes the installation lock itself.
  auto installPrivileged = [&]() -> Result<void> {
    removeTree(unpacked);
    lock.reset();
    return options.privilegedInstall(package, signature, location, options);
  };

  fs::path oldBundle;  // where the replaced bundle ends up, removed at the end
  fs::path backupDir;
  bool privilegedInstalled = false;
  if (privileged) {
    if (auto installed = installPrivileged(); !installed) return installed;
    privilegedInstalled = true;
  } else if (exchange(unpacked, location, error)) {
    oldBundle = unpacked;  // the exchange left the old bundle in the unpack directory
  } else if (isPermissionError(error) && options.privilegedInstall) {
    if (auto installed = installPrivileged(); !installed) return installed;
    privilegedInstalled = true;
  } else if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
    // No atomic exchange on this file system: move the old bundle aside, the new one in, and
    // put the old one back if the second move fails.
    auto backup = makeTempDir(parent, ".pelmo-backup-", error);
    if (!backup) {
      removeTree(unpacked);
      return fail(backup.error());
    }
    backupDir = backup.value();
    const fs::path aside = backupDir / "current_app";
    if (!renamePath(location, aside, error)) {
      removeTree(unpacked);
      removeTree(backupDir);
      return fail(osError(error));
    }
    if (!renamePath(unpacked, location, error)) {
      int restoreError = 0;
      renamePath(aside, location, restoreError);
      removeTree(unpacked);
      if (restoreError == 0) removeTree(backupDir);
      return fail(osError(error));
    }
    oldBundle = aside;
  } else {
    removeTree(unpacked);
    return fail(osError(error));
  }
  step(InstallStep::Swapped);

  // The helper touched what it installed itself.
  if (!privilegedInstalled) {
    runAndWait(options.target ? options.target->touchProgram : std::string_view("touch"), location);
  }
  step(InstallStep::Touched);

  if (!oldBundle.empty()) removeTree(oldBundle);
  if (!backupDir.empty()) removeTree(backupDir);
  removeTree(unpacked);
  step(InstallStep::CleanedUp);
  return {};
}

Result<void> installPackage(std::span<const std::uint8_t> package, std::string_view signature,
                            const fs::path& location, std::string_view bundleKind, const InstallOptions& options) {
  if (bundleKind != "deb") return installBundle(package, location, options, signature);
  const fs::path bundle = location.lexically_normal();
  if (options.requireBundleMarker) {
    if (auto checked = checkInstallLocation(bundle); !checked) return checked;
  }
  auto lock = InstallLock::acquire(bundle);
  if (!lock) return fail(lock.error());
  return installDebUpdate(package, signature, bundle, options);
}

// Inside single quotes the shell treats everything literally except the quote itself, which is
// closed, escaped and reopened: `it's` becomes `'it'\''s'`. Empty text becomes `''`, which is
// still one argument.
std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string privilegedMoveAppleScript(std::string_view unpacked, std::string_view location) {
  const std::string command = "rm -rf " + shellQuote(location) + " && mv -f " + shellQuote(unpacked) + " " + shellQuote(location);
  std::string escaped;
  for (char c : command) {
    // This second layer goes on after the shell quoting because AppleScript strips its escapes
    // first and passes the remainder to the shell. The `\'` made by shellQuote is therefore
    // written as `\\'`.
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return "do shell script \"" + escaped + "\" with administrator privileges";
}

}  // namespace pelmo::update
