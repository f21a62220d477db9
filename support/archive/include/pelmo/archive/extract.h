#pragma once
// Application bundles as gzip-compressed tar archives (POSIX tar with the GNU and PAX
// extensions) whose every entry path starts with the bundle directory's own name.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include <pelmo/support/result.h>

namespace pelmo::archive {

// What unpacking one archive may cost. The deployment's values come from the build settings.
struct ExtractLimits {
  std::uint64_t maxBytes = 0;    // inflated tar stream, and the entries' sizes added up
  std::uint64_t maxEntries = 0;  // entries of any kind
  // No bounds: for archives the caller made itself.
  static constexpr ExtractLimits none() { return {UINT64_MAX, UINT64_MAX}; }
};

// Unpacks the archive in `bytes` into `unpackDir`, an existing empty directory, dropping the
// first component (the bundle directory's name) of every entry path, so that
// "Foo.app/Contents/Info.plist" becomes unpackDir/Contents/Info.plist.
//
// Directories, regular files and symbolic links are written with their permission bits
// (set-user-id, set-group-id and sticky bits dropped); missing parents are made with 0777
// before the umask. Nothing is written outside `unpackDir`: entries with a ".." component,
// absolute paths, hard links, devices, fifos and sockets, entries that lie under an earlier
// symbolic link or file or repeat an earlier non-directory entry, entries outside the first entry's bundle
// directory, and symbolic links whose target is absolute or resolves outside `unpackDir` make
// the extraction fail, as does an archive without any entry below the bundle directory.
//
// The gzip stream is inflated here, member by member, to its end after the tar's end marker,
// so every member's CRC-32 and length are checked before the extraction succeeds. Inflated
// bytes, entry sizes (from their headers, before an entry is written) and entries are counted
// against `limits` while the stream is read.
//
// Error texts: "invalid gzip header" for bytes that are not gzip; "The package is corrupt: "
// and the cause for gzip data that fails its checks or ends early; a text naming the limit
// that was passed; the archive reader's or the file system's text; for refused entries a text
// naming the entry, e.g. "Refusing archive entry `Foo.app/../x`: it has a parent-directory
// component".
//
// On failure everything written into `unpackDir` is removed again and `unpackDir` itself is
// left, empty, for the caller (who made it) to remove.
Result<void> extractBundle(std::span<const std::uint8_t> bytes, const std::filesystem::path& unpackDir,
                           const ExtractLimits& limits);

// Writes `bundleDir` as a gzip-compressed tar (pax where ustar cannot hold an entry) whose
// first path component is the bundle directory's name. Entries come in sorted path order,
// with directories, regular files and symbolic links (kept as links) and their permission
// bits; times, owners and the gzip header's time are zeroed, so the same tree gives the same
// bytes. Anything else in the tree (devices, fifos, sockets) makes it fail.
Result<std::vector<std::uint8_t>> packBundle(const std::filesystem::path& bundleDir);
Result<void> packBundle(const std::filesystem::path& bundleDir, const std::filesystem::path& outPath);

}  // namespace pelmo::archive
