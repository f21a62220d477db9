#include <pelmo/trusted/trusted_folder.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pelmo::trusted {
namespace {

namespace fs = std::filesystem;

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why a file or folder whose status is `status` is not root's alone, or nothing.
std::optional<std::string> notRootsAlone(const struct stat& status) {
  if (status.st_uid != 0) return "owned by user " + std::to_string(status.st_uid) + ", not root";
  if ((status.st_mode & S_IWGRP) != 0) return "writable by its group (mode " + modeText(status.st_mode) + ")";
  if ((status.st_mode & S_IWOTH) != 0) return "writable by others (mode " + modeText(status.st_mode) + ")";
  return std::nullopt;
}

Result<void> checkFolder(int descriptor, const fs::path& path) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return fail("the folder " + path.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(status.st_mode)) return fail(path.string() + " is not a folder");
  if (auto why = notRootsAlone(status)) return fail("the folder " + path.string() + " is " + *why);
  return {};
}

// Opens the folder `name` below the folder `parent` (at `path`), never through a link.
Result<std::optional<int>> openFolderAt(int parent, const std::string& name, const fs::path& path) {
  const int descriptor = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    const int error = errno;
    if (error == ENOENT) return std::optional<int>();
    struct stat status {};
    if (error == ELOOP || error == ENOTDIR) {
      const bool link = ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
      return fail(link ? "the folder " + path.string() + " is a symbolic link" : path.string() + " is not a folder");
    }
    return fail("the folder " + path.string() + " cannot be opened: " + std::strerror(error));
  }
  if (auto checked = checkFolder(descriptor, path); !checked) {
    ::close(descriptor);
    return fail(checked.error());
  }
  return std::optional<int>(descriptor);
}

// The path with every link and "." or ".." resolved; nothing, with errno set, on failure.
std::optional<fs::path> resolved(const fs::path& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  fs::path result(real);
  std::free(real);
  return result;
}

// Whose file is read: one that must be root's alone (never through a link), or one the user
// names for themselves.
enum class Owner { Root, Anyone };

// The file `name` below the folder `folder` (or AT_FDCWD), checked on its descriptor.
Result<std::optional<std::string>> readFileAt(int folder, const char* name, std::size_t maxBytes, Owner owner) {
  // Non-blocking, so a named pipe put in the file's place cannot stall the open.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (owner == Owner::Root ? O_NOFOLLOW : 0);
  const int descriptor = ::openat(folder, name, flags);
  if (descriptor < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return fail("a symbolic link, not a regular file");
    return fail(std::string("cannot be opened: ") + std::strerror(errno));
  }
  struct Closer {
    int descriptor;
    ~Closer() { ::close(descriptor); }
  } closer{descriptor};

  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return fail(std::string("cannot be read: ") + std::strerror(errno));
  if (S_ISDIR(status.st_mode)) return fail("a folder, not a regular file");
  if (!S_ISREG(status.st_mode)) return fail("not a regular file");
  if (owner == Owner::Root) {
    if (auto why = notRootsAlone(status)) return fail(*why);
  }
  const auto tooLarge = [&] { return fail("larger than " + std::to_string(maxBytes) + " bytes"); };
  if (static_cast<std::uintmax_t>(status.st_size) > maxBytes) return tooLarge();

  // The size may change underfoot: one byte past the limit is enough to know.
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, std::min(sizeof buffer, maxBytes + 1 - text.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("cannot be read: ") + std::strerror(errno));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > maxBytes) return tooLarge();
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<std::optional<TrustedFolder>> TrustedFolder::open(const fs::path& path, const fs::path& trustFrom) {
  const auto top = resolved(trustFrom);
  if (!top) return fail("the folder " + trustFrom.string() + " cannot be opened: " + std::strerror(errno));
  const auto target = resolved(path);
  if (!target) {
    if (errno == ENOENT) return std::optional<TrustedFolder>();
    return fail("the folder " + path.string() + " cannot be opened: " + std::strerror(errno));
  }
  const fs::path relative = target->lexically_relative(*top);
  if (relative.empty() || *relative.begin() == "..") {
    return fail("the folder " + target->string() + " is outside " + top->string());
  }

  int descriptor = ::open(top->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return fail("the folder " + top->string() + " cannot be opened: " + std::strerror(errno));
  TrustedFolder folder(descriptor, *top);
  if (auto checked = checkFolder(descriptor, *top); !checked) return fail(checked.error());
  for (const auto& part : relative) {
    if (part == ".") continue;
    auto next = folder.folder(part.string());
    if (!next) return fail(next.error());
    // Gone between resolving and opening: as if it had never been there.
    if (!*next) return std::optional<TrustedFolder>();
    folder = std::move(**next);
  }
  return std::optional<TrustedFolder>(std::move(folder));
}

TrustedFolder::TrustedFolder(TrustedFolder&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}

TrustedFolder& TrustedFolder::operator=(TrustedFolder&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

TrustedFolder::~TrustedFolder() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

Result<std::optional<TrustedFolder>> TrustedFolder::folder(const std::string& name) const {
  const fs::path path = path_ / name;
  auto descriptor = openFolderAt(descriptor_, name, path);
  if (!descriptor) return fail(descriptor.error());
  if (!*descriptor) return std::optional<TrustedFolder>();
  return std::optional<TrustedFolder>(TrustedFolder(**descriptor, path));
}

Result<std::optional<std::string>> TrustedFolder::read(const std::string& name, std::size_t maxBytes) const {
  return readFileAt(descriptor_, name.c_str(), maxBytes, Owner::Root);
}

Result<std::optional<std::string>> readFile(const fs::path& path, std::size_t maxBytes) {
  return readFileAt(AT_FDCWD, path.c_str(), maxBytes, Owner::Root);
}

Result<std::optional<std::string>> readUsersFile(const fs::path& path, std::size_t maxBytes) {
  return readFileAt(AT_FDCWD, path.c_str(), maxBytes, Owner::Anyone);
}

Result<std::vector<std::string>> TrustedFolder::names() const {
  const int copy = ::dup(descriptor_);
  DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
  if (listing == nullptr) {
    if (copy >= 0) ::close(copy);
    return fail("the folder " + path_.string() + " cannot be listed: " + std::strerror(errno));
  }
  ::rewinddir(listing);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace pelmo::trusted
