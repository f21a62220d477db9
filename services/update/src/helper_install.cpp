#include <pelmo/update/helper_install.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include <pelmo/process/os_error.h>
#include <pelmo/update/deb_control.h>
#include <pelmo/update/deb_install.h>
#include <pelmo/update/installer.h>

#include "dpkg_session.h"

namespace pelmo::update {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kCurrent = "current";
constexpr std::string_view kPrevious = "previous";

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Nobody but root may change the helper or any folder above it: pkexec runs whatever sits at
// the helper's path. A sticky folder of root's (/tmp) lets others only change their own files.
Result<void> checkOwnedByRoot(const fs::path& executable) {
  for (fs::path path = executable;; path = path.parent_path()) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      return fail("cannot check `" + path.string() + "`: " + process::osErrorText(errno));
    }
    const bool sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    if (status.st_uid != 0 || ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky)) {
      return fail("Refusing to run as root: `" + path.string() + "` may be changed by a user other than root");
    }
    if (path == path.root_path() || path.parent_path() == path) return {};
  }
}

Result<std::string> readSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read `" + path.string() + "`");
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

Result<void> writeFileAtomically(const fs::path& path, std::string_view text, mode_t mode) {
  const fs::path temporary = path.string() + ".new";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(process::osErrorText(errno));
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool synced = ::fsync(fd) == 0;
  ::fchmod(fd, mode);
  ::close(fd);
  if (!written || !synced || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail(process::osErrorText(error));
  }
  return {};
}

// A folder of root's with `mode`, made when missing; refused when someone else could change it.
Result<void> ensureRootFolder(const fs::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return fail("cannot make `" + path.string() + "`: " + process::osErrorText(errno));
  }
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return fail("`" + path.string() + "` is not a folder");
  }
  if (::geteuid() == 0 && status.st_uid != 0) return fail("`" + path.string() + "` does not belong to root");
  if (::chmod(path.c_str(), mode) != 0) return fail(process::osErrorText(errno));
  return {};
}

void removeTree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
}

// The helper's folder, locked for one operation at a time (the watcher of a start too).
class FolderLock {
 public:
  static Result<FolderLock> take(const HelperFolder& folder, std::chrono::seconds wait) {
    if (auto made = ensureRootFolder(folder.path, 0755); !made) return fail(made.error());
    const int fd = ::open(folder.lock().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot open `" + folder.lock().string() + "`: " + process::osErrorText(errno));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(fd);
        return fail(std::string(kInstallInProgress));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return FolderLock(fd);
  }
  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

// The copies of one run, in a folder only root reaches; gone when the run ends, and a killed
// run's are removed by the next.
class WorkFolder {
 public:
  static Result<WorkFolder> make(const HelperFolder& folder) {
    removeTree(folder.work());
    if (auto made = ensureRootFolder(folder.work(), 0700); !made) return fail(made.error());
    return WorkFolder(folder.work());
  }
  WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder() {
    if (!path_.empty()) removeTree(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// A read-only view of a file the helper made, for the archive reader.
class MappedFile {
 public:
  static Result<MappedFile> open(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(process::osErrorText(errno));
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
      ::close(fd);
      return fail(process::osErrorText(errno));
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    void* data = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED) return fail(process::osErrorText(errno));
    return MappedFile(static_cast<const std::uint8_t*>(data), size);
  }
  MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) { other.data_ = nullptr; }
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_;
  std::size_t size_;
};

// One run of the helper on its bundle: the kind, the folder, the record.
class Run {
 public:
  explicit Run(const HelperContext& context) : context_(context) {
    auto root = dpkgRootOfBundle(context.bundle);
    if (root) {
      auto shown = runDpkgTool("dpkg-query", {"--admindir=" + root->adminDir().string(), "--show",
                                              "--showformat=${db:Status-Status}", std::string(kDebPackageName)});
      debian_ = shown && shown->succeeded() && lastLine(shown->output) != "not-installed";
      if (debian_) root_ = *root;
    }
    folder_ = helperFolderOf(context.bundle, debian_);
  }

  Result<void> lock() {
    auto taken = FolderLock::take(folder_, context_.lockWait);
    if (!taken) return fail(taken.error());
    lock_.emplace(std::move(taken.value()));
    if (auto kept = ensureRootFolder(folder_.kept(), 0700); !kept) return kept;
    record_ = readHelperRecord(folder_);
    return {};
  }

  Result<std::optional<DpkgSession>> session() const {
    if (!debian_) return std::optional<DpkgSession>();
    auto opened = DpkgSession::open(root_, context_.lockWait);
    if (!opened) return fail(opened.error());
    return std::optional<DpkgSession>(std::move(opened.value()));
  }

  std::string installedVersion(const std::optional<DpkgSession>& session) const {
    if (session) return session->installed().version;
    const std::string marked = bundleMarkerVersion(context_.bundle);
    return marked.empty() ? context_.ownVersion : marked;
  }

  // Finishes what earlier runs left. Before an install, a database that cannot be made clean
  // is left to the install's own dpkg run, which tells what is wrong.
  Result<void> finishInterrupted(const std::optional<DpkgSession>& session) const {
    if (session) return session->finishInterrupted();
    // Under the installation lock, so nothing of an installation still running goes.
    if (auto lock = InstallLock::acquire(context_.bundle)) {
      sweepInstallLeftovers(context_.bundle.lexically_normal().parent_path());
    }
    return {};
  }

  Result<void> install(const fs::path& package, std::string_view signature, bool automatic) {
    auto work = WorkFolder::make(folder_);
    if (!work) return fail(work.error());
    auto session = this->session();
    if (!session) return fail(session.error());
    (void)finishInterrupted(*session);

    const fs::path copy = work->path() / "package";
    if (auto copied = copyVerifiedPackage(package, context_.pubkey, signature, copy, context_.limits.maxDownloadBytes,
                                          context_.caller);
        !copied) {
      return copied;
    }
    const std::string installed = installedVersion(*session);
    std::string version;
    if (*session) {
      auto fields = readDebFields(copy);
      if (!fields) return fail(fields.error());
      if (fields->package != kDebPackageName) {
        return fail("The package is `" + fields->package + "`, not " + std::string(kDebPackageName));
      }
      version = fields->version;
      if (auto allowed = allowVersion(version, installed, automatic, (*session)->installed().state); !allowed) {
        return allowed;
      }
      auto unmet = (*session)->unmetDependencies(*fields);
      if (!unmet) return fail(unmet.error());
      if (!unmet->empty()) {
        std::string names;
        for (const auto& dependency : *unmet) names += (names.empty() ? "" : ", ") + dependency;
        return fail("The package needs what this system does not have: " + names);
      }
      if (auto ran = installDeb(**session, copy); !ran) return ran;
    } else {
      auto ran = installFolder(copy, installed, automatic, version);
      if (!ran) return ran;
    }
    return keep(copy, signature, installed, version, automatic);
  }

  Result<void> recover() {
    auto work = WorkFolder::make(folder_);
    if (!work) return fail(work.error());
    auto session = this->session();
    if (!session) return fail(session.error());
    return finishInterrupted(*session);
  }

  Result<void> starting() {
    auto session = this->session();
    if (!session) return fail(session.error());
    if (!onProbation(*session)) return {};
    if (record_.deadline != 0 && now() >= record_.deadline) return rollBack(*session);
    if (record_.deadline != 0) return {};  // a start is already being watched
    record_.starts += 1;
    record_.deadline = now() + context_.startWindow.count();
    // The watcher is on its own before the start is recorded: a program that ends at once,
    // and whatever ends its process group with it, cannot take the watcher along.
    watch(record_.starts, record_.deadline);
    return writeRecord();
  }

  Result<void> started() {
    auto session = this->session();
    if (!session) return fail(session.error());
    if (!onProbation(*session) || record_.deadline == 0) return {};
    record_.proven += 1;
    record_.deadline = 0;
    if (record_.proven >= kProvingStarts) record_.probation = false;
    return writeRecord();
  }

  // The watcher of one start: after its window, a start that has not proven itself takes the
  // previous release back.
  void concludeStart(int start, std::int64_t deadline) {
    if (!lock()) return;
    auto session = this->session();
    if (!session) return;
    if (onProbation(*session) && record_.starts == start && record_.deadline == deadline && now() >= deadline) {
      (void)rollBack(*session);
    }
  }

 private:
  Result<void> allowVersion(const std::string& version, const std::string& installed, bool automatic,
                            std::string_view installedState) const {
    if (version.empty()) return fail("The package names no version");
    const int order = installed.empty() ? 1 : deb::compareVersions(version, installed);
    // A release whose own installation was cut short may be installed again to finish it.
    const bool finishing = order == 0 && !installedState.empty() && installedState != "installed";
    if (order < 0 || (order == 0 && !finishing)) return fail(notNewerText(version, installed));
    if (automatic && !record_.skipped.empty() && deb::compareVersions(version, record_.skipped) <= 0) {
      return fail("The version " + version + " went back after it failed to start; it is not installed automatically");
    }
    return {};
  }

  Result<void> installDeb(const DpkgSession& session, const fs::path& package) const {
    auto installed = session.dpkg({"--install", package.string()});
    if (!installed) return fail(installed.error());
    if (!installed->succeeded()) {
      const std::string line = dpkgErrorLine(installed->errors);
      return fail("dpkg could not install the package: " +
                  (line.empty() ? "it ended with status " + std::to_string(installed->status) : line));
    }
    return {};
  }

  Result<void> installFolder(const fs::path& package, const std::string& installed, bool automatic,
                             std::string& version) const {
    auto mapped = MappedFile::open(package);
    if (!mapped) return fail(mapped.error());
    InstallOptions options;
    options.limits = context_.limits.archive;
    options.checkVersion = [&](const std::string& packaged) -> Result<void> {
      version = packaged;
      return allowVersion(packaged, installed, automatic, "");
    };
    return installBundle(mapped->bytes(), context_.bundle, options);
  }

  fs::path kept(std::string_view which) const { return folder_.kept() / (std::string(which) + ".package"); }
  fs::path keptSignature(std::string_view which) const { return folder_.kept() / (std::string(which) + ".minisig"); }

  // The installed release becomes the kept current one; the one it replaced, when the helper
  // had installed that one itself, the previous. Only one previous release is kept.
  Result<void> keep(const fs::path& copy, std::string_view signature, const std::string& replaced,
                    const std::string& version, bool automatic) {
    std::error_code error;
    const bool replacedIsKept = !record_.installed.empty() && record_.installed == replaced &&
                                fs::exists(kept(kCurrent), error);
    fs::remove(kept(kPrevious), error);
    fs::remove(keptSignature(kPrevious), error);
    if (replacedIsKept) {
      fs::rename(kept(kCurrent), kept(kPrevious), error);
      if (!error) fs::rename(keptSignature(kCurrent), keptSignature(kPrevious), error);
    }
    const bool previousKept = replacedIsKept && !error;
    fs::rename(copy, kept(kCurrent), error);
    const bool currentKept = !error && writeFileAtomically(keptSignature(kCurrent), signature, 0600);

    record_.installed = currentKept ? version : "";
    record_.previous = previousKept ? replaced : "";
    record_.probation = automatic && previousKept && currentKept;
    record_.starts = 0;
    record_.proven = 0;
    record_.deadline = 0;
    record_.rolledBackFrom.clear();
    record_.rolledBackTo.clear();
    if (!record_.skipped.empty() && deb::compareVersions(version, record_.skipped) > 0) record_.skipped.clear();
    return writeRecord();
  }

  bool onProbation(const std::optional<DpkgSession>& session) {
    if (!record_.probation) return false;
    if (installedVersion(session) == record_.installed) return true;
    record_.probation = false;  // something else installed another release since
    (void)writeRecord();
    return false;
  }

  Result<void> rollBack(const std::optional<DpkgSession>& session) {
    const std::string bad = record_.installed;
    const std::string previous = record_.previous;
    auto signature = readSmallFile(keptSignature(kPrevious));
    if (previous.empty() || !signature) return fail("there is no kept previous release to go back to");
    auto work = WorkFolder::make(folder_);
    if (!work) return fail(work.error());
    if (auto verified = verifyKeptPackage(kept(kPrevious), context_.pubkey, *signature, context_.limits.maxDownloadBytes);
        !verified) {
      return fail("the kept previous release: " + verified.error());
    }
    if (session) {
      (void)session->finishInterrupted();
      if (auto ran = installDeb(*session, kept(kPrevious)); !ran) return ran;
    } else {
      auto mapped = MappedFile::open(kept(kPrevious));
      if (!mapped) return fail(mapped.error());
      InstallOptions options;
      options.limits = context_.limits.archive;
      if (auto ran = installBundle(mapped->bytes(), context_.bundle, options); !ran) return ran;
    }
    std::error_code error;
    fs::rename(kept(kPrevious), kept(kCurrent), error);
    fs::rename(keptSignature(kPrevious), keptSignature(kCurrent), error);
    record_.installed = previous;
    record_.previous.clear();
    record_.probation = false;
    record_.starts = 0;
    record_.proven = 0;
    record_.deadline = 0;
    record_.skipped = bad;
    record_.rolledBackFrom = bad;
    record_.rolledBackTo = previous;
    return writeRecord();
  }

  Result<void> writeRecord() const { return writeFileAtomically(folder_.record(), helperRecordText(record_), 0644); }

  // A detached process of its own (a grandchild, in a session of its own, its streams on
  // /dev/null, none of the helper's locks) waits for the window to end; the helper itself
  // returns once it is detached.
  void watch(int start, std::int64_t deadline) const {
    const pid_t child = ::fork();
    if (child != 0) {
      if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
      }
      return;
    }
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    ::close_range(3, ~0U, 0);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    while (now() < deadline) std::this_thread::sleep_for(std::chrono::seconds(deadline - now()));
    Run(context_).concludeStart(start, deadline);
    ::_exit(0);
  }

  const HelperContext& context_;
  bool debian_ = false;
  DpkgRoot root_;
  HelperFolder folder_;
  HelperRecord record_;
  std::optional<FolderLock> lock_;
};

}  // namespace

std::string notNewerText(std::string_view package, std::string_view installed) {
  return "The package's version " + std::string(package) + " is not newer than the installed " + std::string(installed);
}

std::string bundleMarkerVersion(const fs::path& bundle) {
  auto text = readSmallFile(bundle / std::string(kBundleMarker));
  if (!text) return {};
  std::string line = text->substr(0, text->find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

Result<HelperContext> helperContext(std::string_view pubkey, std::string_view ownVersion,
                                    std::chrono::seconds startWindow, std::chrono::seconds lockWait) {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail("cannot find this helper's own path: " + error.message());
  if (::geteuid() == 0) {
    if (auto owned = checkOwnedByRoot(self); !owned) return fail(owned.error());
  }
  HelperContext context;
  context.bundle = self.parent_path();
  context.pubkey = std::string(pubkey);
  context.caller = pkexecCaller();
  context.startWindow = startWindow;
  context.lockWait = lockWait;
  context.ownVersion = std::string(ownVersion);
  return context;
}

Result<void> helperInstall(const HelperContext& context, const fs::path& package, std::string_view signature,
                           bool automatic) {
  Run run(context);
  if (auto locked = run.lock(); !locked) return locked;
  return run.install(package, signature, automatic);
}

Result<void> helperRecover(const HelperContext& context) {
  Run run(context);
  if (auto locked = run.lock(); !locked) return locked;
  return run.recover();
}

Result<void> helperStarting(const HelperContext& context) {
  Run run(context);
  if (auto locked = run.lock(); !locked) return locked;
  return run.starting();
}

Result<void> helperStarted(const HelperContext& context) {
  Run run(context);
  if (auto locked = run.lock(); !locked) return locked;
  return run.started();
}

}  // namespace pelmo::update
