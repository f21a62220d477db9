/*
 * Holds both halves of moving a bundle into a place the user cannot write to. One function starts
 * a helper program through `pkexec` and waits for its verdict; the other carries out the swap by
 * staging a copy beside the location and exchanging the two.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <pelmo/update/installer.h>

extern char** environ;

namespace pelmo::update {
namespace fs = std::filesystem;

Result<void> runPkexecHelper(const fs::path& helper, const fs::path& unpacked, const fs::path& location) {
  std::string program = "pkexec";
  std::string helperPath = helper.string();
  std::string from = unpacked.string();
  std::string to = location.string();
  // The array points into the local strings above, so they have to live until the spawn call
  // returns.
  char* argv[] = {program.data(), helperPath.data(), from.data(), to.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns its error number instead of setting errno.
  if (int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ); error != 0) {
    return fail(std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")");
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(std::string(std::strerror(errno)));
  }
  // A helper ended by a signal has no exit code, so WIFEXITED must be tested before the code is
  // read; both cases count as failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(std::string(kPrivilegedMoveFailed));
  return {};
}

Result<void> privilegedSwap(const fs::path& unpacked, const fs::path& requestedLocation) {
  const fs::path location = requestedLocation.lexically_normal();
  // Checked again here, so the swap does not depend on its caller having done so.
  if (auto checked = checkInstallLocation(location); !checked) return checked;
  // Bring the bundle beside the location first, so the swap itself is one rename.
  std::string pattern = (location.parent_path() / ".pelmo-unpack-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(std::strerror(errno));
  const fs::path staged(pattern);
  std::error_code error;
  // Copied instead of renamed, because the source may lie on another file system. Links are copied
  // as links.
  fs::copy(unpacked, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  struct stat current {};
  if (!error && ::stat(location.c_str(), &current) == 0) ::chmod(staged.c_str(), current.st_mode & 07777);
  // A failed copy skips the exchange, so the installed bundle stays untouched.
  if (error || ::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, location.c_str(), RENAME_EXCHANGE) != 0) {
    // The text is built before the cleanup, which overwrites `error` and may change errno.
    std::string text = error ? error.message() : std::strerror(errno);
    fs::remove_all(staged, error);
    return fail(text);
  }
  fs::remove_all(staged, error);  // now the old bundle
  return {};
}

}  // namespace pelmo::update
