#include <pelmo/update/deb_install.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <pelmo/process/os_error.h>
#include <pelmo/process/run.h>
#include <pelmo/update/helper_record.h>
#include <pelmo/update/installer.h>

#include "dpkg_session.h"

namespace pelmo::update {
namespace fs = std::filesystem;
namespace {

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

fs::path helperOf(const fs::path& bundle) { return bundle / std::string(kInstallHelperName); }

}  // namespace

std::vector<std::string> DpkgRoot::dpkgOptions() const {
  if (!throwaway()) return {};
  std::vector<std::string> options = {"--root=" + root.string(), "--log=/dev/null", "--force-script-chrootless"};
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

Result<void> runInstallHelper(const fs::path& helper, const std::vector<std::string>& arguments, bool elevate) {
  std::vector<std::string> all = arguments;
  std::string program = helper.string();
  if (elevate) {
    all.insert(all.begin(), program);
    program = "pkexec";
  }
  process::RunOptions options;
  options.captureErrors = true;
  auto ran = process::runToEnd(program, all, options);
  if (!ran) return fail(ran.error());
  if (ran->succeeded()) return {};
  if (elevate && ran->status == 126) return fail(std::string(kNotAuthorised));
  if (elevate && ran->status == 127) return fail(std::string(kCannotAuthorise));
  std::string text = lastLine(ran->errors);
  constexpr std::string_view kPrefix = "pelmo-install-helper: ";
  if (text.starts_with(kPrefix)) text.erase(0, kPrefix.size());
  if (text.empty()) text = "it ended with status " + std::to_string(ran->status) + " and gave no reason";
  return fail(std::string(kHelperRefusedPrefix) + text);
}

Result<void> installThroughHelper(std::span<const std::uint8_t> package, std::string_view signature,
                                  const fs::path& bundle, bool elevate, const InstallOptions& options, bool debian) {
  auto directory = PrivateDirectory::make("pelmo-update-");
  if (!directory) return fail(directory.error());
  // The helper trusts none of it before verifying it again.
  const fs::path file = directory->path() / "update.package";
  if (auto written = writePrivateFile(file, package); !written) return written;
  if (debian && !options.expectedVersion.empty()) {
    // A Debian package names its version in its control file: read before anything runs.
    auto fields = readDebFields(file);
    if (!fields) return fail(fields.error());
    if (fields->version != options.expectedVersion) {
      return fail(versionMismatchText(fields->version, options.expectedVersion));
    }
  }
  std::vector<std::string> arguments = {"install"};
  if (options.automatic) arguments.push_back("--automatic");
  arguments.insert(arguments.end(), {file.string(), std::string(signature)});
  const HelperRunner& runner = options.helperRunner ? options.helperRunner : HelperRunner(runInstallHelper);
  return runner(helperOf(bundle), arguments, elevate);
}

Result<void> installDebUpdate(std::span<const std::uint8_t> package, std::string_view signature,
                              const fs::path& bundle, const InstallOptions& options) {
  auto root = dpkgRootOfBundle(bundle);
  if (!root) return fail(root.error());
  // This user may change the package database itself (root, or a throwaway root of its own):
  // no elevation. Otherwise the helper's polkit action asks.
  const bool elevate = ::access(root->adminDir().c_str(), W_OK) != 0;
  return installThroughHelper(package, signature, bundle, elevate, options, true);
}

bool interruptedInstallLeft(const fs::path& bundle, std::string_view bundleKind) {
  const bool debian = bundleKind == "deb";
  std::error_code error;
  if (fs::exists(helperFolderOf(bundle, debian).work(), error)) return true;
  if (!debian) return false;
  auto root = dpkgRootOfBundle(bundle);
  if (!root) return false;
  std::vector<std::string> arguments = root->dpkgOptions();
  arguments.push_back("--audit");
  auto audited = runDpkgTool("dpkg", arguments);
  return audited && !lastLine(audited->output).empty();
}

}  // namespace pelmo::update
