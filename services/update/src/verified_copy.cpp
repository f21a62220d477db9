#include <pelmo/update/verified_copy.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <pelmo/minisign/verify.h>
#include <pelmo/process/os_error.h>

namespace pelmo::update {
namespace fs = std::filesystem;
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens the file as `caller` (effective ids only, given back at once), so the helper reads
// nothing the caller could not read itself.
int openAs(const fs::path& path, const std::optional<CallingUser>& caller, int& error) {
  const bool switched = caller && ::geteuid() == 0;
  if (switched) {
    if (::setegid(caller->gid) != 0 || ::seteuid(caller->uid) != 0) {
      error = errno;
      if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();
      return -1;
    }
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  error = fd < 0 ? errno : 0;
  if (switched) {
    // Back to root; failing that, stop before doing anything as a half-changed user.
    if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();
  }
  return fd;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Reads the whole file from `in`, writing it to `out` (when given) and to the verifier.
Result<void> readVerified(int in, const fs::path& name, int out, std::string_view pubkey, std::string_view signature,
                          std::uint64_t maxBytes) {
  struct stat before {};
  if (::fstat(in, &before) != 0) return fail(process::osErrorText(errno));
  if (!S_ISREG(before.st_mode)) return fail("The package `" + name.string() + "` is not a regular file");
  const auto size = static_cast<std::uint64_t>(before.st_size);
  if (size > maxBytes) {
    return fail("The update package is larger than " + std::to_string(maxBytes) + " bytes, the download limit");
  }
  // Opened without blocking (a FIFO in its place must not hang the helper); reads block.
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);

  minisign::StreamVerifier verifier(pubkey, signature);
  std::array<std::uint8_t, 64 * 1024> buffer{};
  std::uint64_t done = 0;
  while (done < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
    const ssize_t got = ::read(in, buffer.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(process::osErrorText(errno));
    if (got == 0) return fail(std::string(kPackageChanged));  // shorter than it was
    const std::span<const std::uint8_t> piece(buffer.data(), static_cast<std::size_t>(got));
    verifier.update(piece);
    for (std::size_t written = 0; out >= 0 && written < piece.size();) {
      const ssize_t n = ::write(out, piece.data() + written, piece.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(process::osErrorText(errno));
      written += static_cast<std::size_t>(n);
    }
    done += static_cast<std::uint64_t>(got);
  }
  // Nothing beyond the size it had, and no other change to it meanwhile.
  std::uint8_t extra = 0;
  ssize_t beyond = 0;
  do {
    beyond = ::read(in, &extra, 1);
  } while (beyond < 0 && errno == EINTR);
  struct stat after {};
  if (beyond != 0 || ::fstat(in, &after) != 0 || !sameFile(before, after)) return fail(std::string(kPackageChanged));
  if (auto verified = verifier.finish(); !verified) return fail("the package's signature: " + verified.error());
  return {};
}

}  // namespace

std::optional<CallingUser> pkexecCaller() {
  const char* text = std::getenv("PKEXEC_UID");
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long uid = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || uid > 0xfffffffeUL) return std::nullopt;
  CallingUser caller{static_cast<uid_t>(uid), static_cast<gid_t>(uid)};
  std::array<char, 4096> scratch{};
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(caller.uid, &entry, scratch.data(), scratch.size(), &found) == 0 && found) {
    caller.gid = found->pw_gid;
  }
  return caller;
}

Result<void> copyVerifiedPackage(const fs::path& source, std::string_view pubkey, std::string_view signature,
                                 const fs::path& destination, std::uint64_t maxBytes,
                                 const std::optional<CallingUser>& caller) {
  int error = 0;
  Descriptor in(openAs(source, caller, error));
  if (in.get() < 0) {
    if (error == ELOOP) return fail("The package `" + source.string() + "` is not a regular file");
    return fail("cannot open the package `" + source.string() + "`: " + process::osErrorText(error));
  }
  Descriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return fail(process::osErrorText(errno));
  auto copied = readVerified(in.get(), source, out.get(), pubkey, signature, maxBytes);
  if (copied && ::fsync(out.get()) != 0) copied = fail(process::osErrorText(errno));
  if (!copied) ::unlink(destination.c_str());
  return copied;
}

Result<void> verifyKeptPackage(const fs::path& file, std::string_view pubkey, std::string_view signature,
                               std::uint64_t maxBytes) {
  Descriptor in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return fail("cannot open the kept package `" + file.string() + "`: " + process::osErrorText(errno));
  return readVerified(in.get(), file, -1, pubkey, signature, maxBytes);
}

}  // namespace pelmo::update
