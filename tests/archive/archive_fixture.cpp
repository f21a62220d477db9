/*
 * Builds small gzip archives in memory, reads files back and manages a scratch directory for the
 * extraction tests. The writers send libarchive's output through one callback into a byte vector,
 * which is complete only after the archive is closed. Sandbox creates a nested unpack directory,
 * reports what lies inside and outside it, and removes everything when it goes out of scope.
 */
#include "archive_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>

namespace pelmo::test {
namespace fs = std::filesystem;
namespace {

// The client data is the output vector of the calling function. Returning the full length tells
// libarchive that the whole block was taken.
la_ssize_t appendBytes(struct archive*, void* clientData, const void* buffer, size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(clientData);
  out->insert(out->end(), static_cast<const std::uint8_t*>(buffer),
              static_cast<const std::uint8_t*>(buffer) + length);
  return static_cast<la_ssize_t>(length);
}

// libarchive's codes fall as severity rises, so OK, retry and warning pass, and only failed and
// fatal throw.
void check(int status, struct archive* a) {
  if (status < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
}

}  // namespace

std::vector<std::uint8_t> makeTarGz(const std::vector<FixtureEntry>& entries, TarFormat format) {
  std::vector<std::uint8_t> out;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  switch (format) {
    case TarFormat::Pax: archive_write_set_format_pax_restricted(a); break;
    case TarFormat::Gnu: archive_write_set_format_gnutar(a); break;
    case TarFormat::Ustar: archive_write_set_format_ustar(a); break;
  }
  // Stops libarchive from padding the output to a full block. The gzip trailer is then the very
  // end of the data, which the test that damages the trailer counts back from.
  archive_write_set_bytes_in_last_block(a, 1);
  check(archive_write_open(a, &out, nullptr, appendBytes, nullptr), a);
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    archive_entry_set_mtime(entry, 1704067200, 0);
    switch (e.type) {
      case FixtureEntry::Directory: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case FixtureEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size is part of the tar header, so it has to be known before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case FixtureEntry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      case FixtureEntry::Hardlink:
        // A hard link is a regular entry that names an earlier path and carries no data of its
        // own.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        break;
      case FixtureEntry::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdevmajor(entry, 1);
        archive_entry_set_rdevminor(entry, 3);
        break;
      case FixtureEntry::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    check(archive_write_header(a, entry), a);
    if (e.type == FixtureEntry::File && !e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes the tar end marker and the gzip trailer through the callback, so the vector
  // must not be returned before this.
  check(archive_write_close(a), a);
  archive_write_free(a);
  return out;
}

std::vector<std::uint8_t> gzipBytes(const std::string& content) {
  std::vector<std::uint8_t> out;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  // The raw format writes the content of one regular file and nothing around it; the path name set
  // below isn't stored.
  archive_write_set_format_raw(a);
  archive_write_set_bytes_in_last_block(a, 1);
  check(archive_write_open(a, &out, nullptr, appendBytes, nullptr), a);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_pathname(entry, "data");
  check(archive_write_header(a, entry), a);
  archive_write_data(a, content.data(), content.size());
  archive_entry_free(entry);
  check(archive_write_close(a), a);
  archive_write_free(a);
  return out;
}

std::vector<std::string> listTarGz(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> paths;
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  check(archive_read_open_memory(a, bytes.data(), bytes.size()), a);
  struct archive_entry* entry;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) paths.emplace_back(archive_entry_pathname(entry));
  archive_read_free(a);
  return paths;
}

// A file that can't be opened gives an empty vector, not an error.
std::vector<std::uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readFileText(const fs::path& path) {
  auto bytes = readFile(path);
  return {bytes.begin(), bytes.end()};
}

Sandbox::Sandbox() {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
  char pattern[] = "/tmp/pelmo-archive-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  // The two extra levels catch escapes: an entry written to "../x" or "../../x" still lands below
  // the root, where strayPaths finds it and the destructor removes it.
  unpack_ = root_ / "a" / "b" / "unpack";
  fs::create_directories(unpack_);
}

Sandbox::~Sandbox() {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // A read-only directory, such as one unpacked with mode 0555, would keep its content from
    // being deleted. The rights are added before the iterator steps into the directory, and links
    // are skipped because changing them would affect their target. Errors go to the error code, as
    // a destructor must not throw.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(root_, ec);
}

std::vector<std::string> Sandbox::strayPaths() const {
  std::vector<std::string> stray;
  for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    // Leaves out the unpack directory and stops the walk from entering it.
    if (p == unpack_) {
      it.disable_recursion_pending();
      continue;
    }
    if (p == root_ / "a" || p == root_ / "a" / "b") continue;
    stray.push_back(p.string());
  }
  return stray;
}

std::vector<std::string> Sandbox::unpackedPaths() const {
  std::vector<std::string> paths;
  // Links to directories are listed but not followed, so a link appears once, under its own name.
  for (auto it = fs::recursive_directory_iterator(unpack_); it != fs::recursive_directory_iterator(); ++it) {
    paths.push_back(it->path().lexically_relative(unpack_).generic_string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare against a written list.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace pelmo::test
