/*
 * Installs an update as a Debian package, in two halves that may run as different users.
 * installDebUpdate writes the package to a private file and starts the install helper on it,
 * through pkexec when the package database is not writable. installVerifiedDeb takes a package
 * file, checks its size, signature and package name, completes an interrupted earlier installation
 * and then runs dpkg. Both derive their behaviour from a DpkgRoot, the directory tree whose
 * package database is meant. Temporary files live in directories that disappear with their owning
 * object, so that object must outlast the tool reading them.
 */
#include <pelmo/update/deb_install.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <pelmo/minisign/verify.h>
#include <pelmo/process/os_error.h>
#include <pelmo/process/run.h>
#include <pelmo/update/installer.h>

namespace pelmo::update {
namespace fs = std::filesystem;
namespace {

// dpkg runs maintainer scripts and ldconfig: a fixed search path, whatever pkexec or the
// caller left in the environment.
constexpr const char* kToolPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The package states an interrupted dpkg run leaves that `dpkg --configure` completes.
constexpr std::string_view kPendingStates[] = {"unpacked", "half-configured", "triggers-awaited",
                                               "triggers-pending"};

// A private directory of its own for the package file, removed with the object.
class PrivateDirectory {
 public:
  static Result<PrivateDirectory> make(std::string_view prefix) {
    std::error_code error;
    fs::path temp = fs::temp_directory_path(error);
    if (error) temp = "/tmp";
    std::string pattern = (temp / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so `pattern` holds the real name afterwards.
    // The directory is created with access for its owner alone.
    if (::mkdtemp(pattern.data()) == nullptr) return fail(process::osErrorText(errno));
    return PrivateDirectory(pattern);
  }
  // Clearing the source leaves one owner; otherwise the moved-from object could delete the
  // directory while it is still in use.
  PrivateDirectory(PrivateDirectory&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ~PrivateDirectory() {
    std::error_code error;
    // The error is dropped, since a destructor has no way to report it; the overload with an error
    // code keeps it from throwing.
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateDirectory(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

Result<void> writePrivateFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // O_EXCL fails if the name already exists, even as a symbolic link, so an existing file is never
  // overwritten. O_CLOEXEC keeps the descriptor out of the programs started later.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(process::osErrorText(errno));
  std::size_t written = 0;
  // write may take fewer bytes than asked, so each round continues after those already written. An
  // interrupted call is simply repeated.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close may change errno.
      const int error = errno;
      ::close(fd);
      return fail(process::osErrorText(error));
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return fail(process::osErrorText(errno));
  return {};
}

// dpkg's own error line, else its first line: what went wrong, not the summary after it.
std::string errorLine(const std::string& text) {
  std::string first;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // Matches both "dpkg: error: ..." and "dpkg: error processing ...". The wording is dependable
    // because runDpkgTool sets LC_ALL=C.
    if (line.find(": error") != std::string::npos) return line;
    if (first.empty() && !line.empty()) first = line;
    start = end + 1;
  }
  return first;
}

// Trailing newlines and spaces go first, or the last line of "a\nb\n" would be empty instead of
// "b".
std::string lastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const auto newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// Fails only when the tool could not be run. A tool that ran and ended with an error is a
// successful result here, so callers look at succeeded() or the output themselves.
Result<process::RunResult> runDpkgTool(const std::string& program, const std::vector<std::string>& arguments) {
  process::RunOptions options;
  // The noninteractive frontend keeps debconf from asking questions that nobody could answer.
  options.environment = {kToolPath, "DEBIAN_FRONTEND=noninteractive", "LC_ALL=C"};
  options.captureOutput = true;
  options.captureErrors = true;
  auto ran = process::runToEnd(program, arguments, options);
  if (!ran) return fail("cannot start " + program + ": " + ran.error());
  return ran;
}

}  // namespace

// The system's own root needs no options. For a throwaway root, --root moves both the database and
// the installed files there, maintainer scripts run without chroot, and missing dependencies
// become warnings.
std::vector<std::string> DpkgRoot::dpkgOptions() const {
  if (!throwaway()) return {};
  std::vector<std::string> options = {"--root=" + root.string(), "--log=/dev/null", "--force-script-chrootless",
                                      "--force-depends"};
  // dpkg otherwise refuses to install for a user who is not root.
  if (::geteuid() != 0) options.push_back("--force-not-root");
  return options;
}

// Strips kDebBundleDir from the end of the bundle path, one name at a time from the last. If that
// were "a/b", "/srv/r/a/b" would give "/srv/r" and "/a/b" would give "/"; a name that differs is
// refused.
Result<DpkgRoot> dpkgRootOfBundle(const fs::path& bundle) {
  const fs::path normal = bundle.lexically_normal();
  const fs::path suffix(kDebBundleDir);
  fs::path root = normal;
  for (auto it = std::prev(suffix.end());; --it) {
    if (root.filename() != *it) {
      return fail("The program's bundle `" + bundle.string() + "` is not in /" + std::string(kDebBundleDir) +
                  ", where its Debian package keeps it");
    }
    root = root.parent_path();
    // Tested after the comparison, so the first name is checked too and the iterator is not moved
    // before the beginning.
    if (it == suffix.begin()) break;
  }
  return DpkgRoot{root.empty() ? fs::path("/") : root};
}

Result<void> installDebUpdate(std::span<const std::uint8_t> package, std::string_view signature,
                              const fs::path& bundle) {
  // Also refuses a bundle outside the Debian location before anything is written or started.
  auto root = dpkgRootOfBundle(bundle);
  if (!root) return fail(root.error());
  auto directory = PrivateDirectory::make("pelmo-update-");
  if (!directory) return fail(directory.error());
  // The helper trusts none of it before verifying it again.
  const fs::path file = directory->path() / "update.deb";
  if (auto written = writePrivateFile(file, package); !written) return written;

  const std::string helper = (bundle / std::string(kInstallHelperName)).string();
  std::vector<std::string> arguments = {"--deb", file.string(), std::string(signature)};
  std::string program = helper;
  // This user may change the package database itself (root, or a throwaway root of its own):
  // no elevation. Otherwise the helper's polkit action asks.
  const bool elevate = ::access(root->adminDir().c_str(), W_OK) != 0;
  if (elevate) {
    arguments.insert(arguments.begin(), helper);
    program = "pkexec";
  }
  process::RunOptions options;
  options.captureErrors = true;
  // `directory` lives until this function returns, so the package file is still there while the
  // helper reads it.
  auto ran = process::runToEnd(program, arguments, options);
  if (!ran) return fail(ran.error());
  if (ran->succeeded()) return {};
  // pkexec: 126 when the request was refused or dismissed, 127 when it could not ask.
  if (elevate && (ran->status == 126 || ran->status == 127)) return fail(std::string(kPrivilegedMoveFailed));
  // The helper's last error line becomes the message, without its program name in front. If it
  // wrote nothing, the exit status stands in.
  std::string text = lastLine(ran->errors);
  constexpr std::string_view kPrefix = "pelmo-install-helper: ";
  if (text.starts_with(kPrefix)) text.erase(0, kPrefix.size());
  if (text.empty()) text = "the install helper ended with status " + std::to_string(ran->status);
  return fail("The update could not be installed: " + text);
}

Result<void> installVerifiedDeb(const fs::path& packageFile, std::string_view signature, std::string_view pubkey,
                                const DpkgRoot& root, const UpdateLimits& limits) {
  std::error_code error;
  const auto size = fs::file_size(packageFile, error);
  if (error) return fail("cannot read the package `" + packageFile.string() + "`: " + error.message());
  // Checked before reading, so an oversized file is refused without being loaded into memory.
  if (size > limits.maxDownloadBytes) {
    return fail("the package is larger than " + std::to_string(limits.maxDownloadBytes) + " bytes, the download limit");
  }
  std::ifstream in(packageFile, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && !in) return fail("cannot read the package `" + packageFile.string() + "`");

  // The bytes verified are the bytes dpkg gets: a copy in a directory only this user reaches.
  if (auto verified = minisign::verify(pubkey, signature, bytes); !verified) {
    return fail("the package's signature: " + verified.error());
  }
  auto directory = PrivateDirectory::make("pelmo-install-");
  if (!directory) return fail(directory.error());
  const fs::path copy = directory->path() / "update.deb";
  // Written from the memory that was just verified. `packageFile` is not read again, so changing
  // it from here on has no effect.
  if (auto written = writePrivateFile(copy, bytes); !written) return written;

  auto name = runDpkgTool("dpkg-deb", {"--field", copy.string(), "Package"});
  if (!name) return fail(name.error());
  // The signature shows who made the package, not which one it is; this keeps a signed package of
  // another name from being installed.
  if (lastLine(name->output) != kDebPackageName) {
    return fail("the package is `" + lastLine(name->output) + "`, not " + std::string(kDebPackageName));
  }

  const std::vector<std::string> common = root.dpkgOptions();
  // An installation killed half-way leaves the package unpacked or half-configured: finish it.
  auto state = runDpkgTool("dpkg-query", {"--admindir=" + root.adminDir().string(), "--show",
                                          "--showformat=${db:Status-Status}", std::string(kDebPackageName)});
  // A query that fails is no error: the package may simply not be installed yet, and the
  // installation below goes ahead.
  if (state && state->succeeded()) {
    for (std::string_view pending : kPendingStates) {
      if (lastLine(state->output) != pending) continue;
      std::vector<std::string> configure = common;
      // With the state "half-configured" on the system's root this runs: dpkg --configure <package
      // name>. If that fails, the new package is not tried.
      configure.insert(configure.end(), {"--configure", std::string(kDebPackageName)});
      auto configured = runDpkgTool("dpkg", configure);
      if (!configured) return fail(configured.error());
      if (!configured->succeeded()) return fail("dpkg could not complete the earlier installation: " + errorLine(configured->errors));
    }
  }

  // The root options stand before the action, so that the same database is used here as in the
  // query and the configure step.
  std::vector<std::string> install = common;
  install.insert(install.end(), {"--install", copy.string()});
  auto installed = runDpkgTool("dpkg", install);
  if (!installed) return fail(installed.error());
  if (!installed->succeeded()) return fail("dpkg could not install the package: " + errorLine(installed->errors));
  return {};
}

}  // namespace pelmo::update
