#pragma once
// Files only root can change, read the way ssh and sudo read their own: the file a regular
// file (never through a symbolic link), it and every folder above it owned by root and
// writable by neither group nor others. Anything else is refused, so no other user can change
// what such a file says, not even by swapping a folder on its path. A file the user names for
// themselves is read with the same bounds (readUsersFile).
//
//   auto folder = pelmo::trusted::TrustedFolder::open("/etc/pelmo");   // Result<optional<...>>
//   if (!folder) ... folder.error()            // "the folder /etc is writable by others (mode 0777)"
//   if (*folder) auto text = (*folder)->read("settings.json", 1 << 20);
//
// Everything is opened relative to the descriptor of the folder checked before it, and each
// check is made on the opened descriptor, so what is checked is what is read. Error texts say
// why, without the path asked for (the caller names it).

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <pelmo/support/result.h>

namespace pelmo::trusted {

// The contents of the file at `path` when the file itself passes (a regular file reached
// without a link in its last step, owned by root, writable by neither group nor others, at most
// `maxBytes`), whatever the folders above it: for a file about to be moved into a trusted
// folder, which keeps its owner and mode. Nothing when there is none.
Result<std::optional<std::string>> readFile(const std::filesystem::path& path, std::size_t maxBytes);

// The contents of a file the user names for themselves (a development build's grants file),
// read as carefully but whoever owns it: a regular file (links followed), at most `maxBytes`,
// opened without waiting on a named pipe. The same error texts; nothing when there is none.
Result<std::optional<std::string>> readUsersFile(const std::filesystem::path& path, std::size_t maxBytes);

class TrustedFolder {
 public:
  // The folder `path` when it and every folder from `trustFrom` down to it pass (both are
  // resolved first; `path` must lie within `trustFrom`, which is itself checked). Nothing
  // when `path` does not exist. `trustFrom` other than "/" is for a system kept in a folder
  // (a root prefix), whose own parents are the caller's to trust.
  static Result<std::optional<TrustedFolder>> open(const std::filesystem::path& path,
                                                  const std::filesystem::path& trustFrom = "/");

  TrustedFolder(TrustedFolder&& other) noexcept;
  TrustedFolder& operator=(TrustedFolder&& other) noexcept;
  TrustedFolder(const TrustedFolder&) = delete;
  TrustedFolder& operator=(const TrustedFolder&) = delete;
  ~TrustedFolder();

  // The resolved path.
  const std::filesystem::path& path() const { return path_; }

  // The folder `name` in this one (a name, not a path; never through a symbolic link),
  // checked the same way; nothing when there is none.
  Result<std::optional<TrustedFolder>> folder(const std::string& name) const;
  // The contents of the file `name` in this folder when it passes and holds at most
  // `maxBytes`; nothing when there is none.
  Result<std::optional<std::string>> read(const std::string& name, std::size_t maxBytes) const;
  // The names of the folder's entries, sorted byte by byte.
  Result<std::vector<std::string>> names() const;

 private:
  TrustedFolder(int descriptor, std::filesystem::path path) : descriptor_(descriptor), path_(std::move(path)) {}

  int descriptor_ = -1;
  std::filesystem::path path_;
};

}  // namespace pelmo::trusted
