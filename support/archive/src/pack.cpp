/*
 * Packs a bundle directory into a gzip-compressed tar archive, either in memory or in a file. Both
 * packBundle overloads take a configured writer from newWriter, open it on their own output and
 * pass it to packInto, which writes the bundle directory first and its contents after it, one
 * writeEntry call per path. Times and owner ids are written as zero and paths are sorted, so they
 * don't vary with the machine or the moment of packing. The writer has to be configured before it
 * is opened, and the archive is complete once packInto has closed it.
 */
#include <pelmo/archive/extract.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

namespace pelmo::archive {
namespace fs = std::filesystem;
namespace {

using WriterPtr = std::unique_ptr<struct archive, decltype(&archive_write_free)>;
using EntryPtr = std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)>;

Error osError(const std::error_code& ec) {
  return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

// The library may have no text for a handle, and a std::string must not be built from null.
std::string archiveText(struct archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "archive error";
}

// Write callback for archive_write_open; clientData is the vector given there. Returning the full
// length tells the library that the whole block was taken.
la_ssize_t appendToVector(struct archive*, void* clientData, const void* buffer, size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(clientData);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), bytes, bytes + length);
  return static_cast<la_ssize_t>(length);
}

// Expects the entry's header to be written already, as the bytes go to the current entry.
Result<void> writeFileData(struct archive* writer, const fs::path& path) {
  std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.c_str(), "rb"), fclose);
  if (!file) return osError(std::error_code(errno, std::generic_category()));
  std::vector<char> buffer(64 * 1024);
  while (true) {
    std::size_t n = fread(buffer.data(), 1, buffer.size(), file.get());
    if (n > 0 && archive_write_data(writer, buffer.data(), n) < 0) return fail(archiveText(writer));
    // A short read means end of file or an error, and ferror tells which. A file of exactly 128
    // KiB takes two full reads and a third one of zero bytes that ends the loop.
    if (n < buffer.size()) {
      if (ferror(file.get())) return osError(std::error_code(errno, std::generic_category()));
      return {};
    }
  }
}

Result<void> writeEntry(struct archive* writer, const fs::path& source, const std::string& name) {
  std::error_code ec;
  // Doesn't follow links, so a symbolic link is packed as a link and not as its target.
  auto status = fs::symlink_status(source, ec);
  if (ec) return osError(ec);
  EntryPtr entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(entry.get(), name.c_str());
  // The mask keeps the nine rwx bits and drops set-user-id, set-group-id and sticky.
  archive_entry_set_perm(entry.get(), static_cast<mode_t>(status.permissions() & fs::perms::all));
  archive_entry_set_mtime(entry.get(), 0, 0);
  archive_entry_set_uid(entry.get(), 0);
  archive_entry_set_gid(entry.get(), 0);

  // Stays zero for directories, links and empty files, so writeFileData is skipped for them.
  std::uintmax_t size = 0;
  switch (status.type()) {
    case fs::file_type::directory:
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
      break;
    case fs::file_type::regular:
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      // Tar stores the size in the header, ahead of the content, so it must be known before the
      // data is read.
      size = fs::file_size(source, ec);
      if (ec) return osError(ec);
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
      break;
    case fs::file_type::symlink: {
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      auto target = fs::read_symlink(source, ec);
      if (ec) return osError(ec);
      archive_entry_set_symlink(entry.get(), target.c_str());
      break;
    }
    default:
      // Sockets, pipes and devices make the whole pack fail instead of being left out silently.
      return fail("Cannot pack " + source.string() + ": not a directory, regular file or symbolic link");
  }
  if (archive_write_header(writer, entry.get()) != ARCHIVE_OK) return fail(archiveText(writer));
  if (size > 0) return writeFileData(writer, source);
  return {};
}

Result<void> packInto(struct archive* writer, const fs::path& bundleDir) {
  std::error_code ec;
  // A symbolic link to a directory is refused too. The error code needs no look of its own, since
  // a failed status is not a directory.
  if (!fs::is_directory(fs::symlink_status(bundleDir, ec))) {
    return fail("The bundle " + bundleDir.string() + " is not a directory");
  }
  // A trailing slash survives normalising and leaves an empty file name: "out/Foo.app/" becomes
  // "out/Foo.app", and the top entry is then named "Foo.app".
  fs::path normal = bundleDir.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();  // "Foo.app/"
  const std::string bundleName = normal.filename().string();

  std::vector<std::string> relatives;
  // Links to directories are listed but not entered, which is the iterator's default. A failed
  // step sets ec and ends the loop, and the check after it reports the error.
  for (auto it = fs::recursive_directory_iterator(bundleDir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    relatives.push_back(it->path().lexically_relative(bundleDir).generic_string());
  }
  if (ec) return osError(ec);
  // Directory order is unspecified. Sorting fixes it and puts a directory before its contents, as
  // "a" is a prefix of "a/b".
  std::sort(relatives.begin(), relatives.end());

  auto written = writeEntry(writer, bundleDir, bundleName);
  if (!written.ok()) return written;
  for (const auto& relative : relatives) {
    written = writeEntry(writer, bundleDir / relative, bundleName + "/" + relative);
    if (!written.ok()) return written;
  }
  // Closing writes the archive's end and flushes the compressor, so a full disk may show up only
  // here. Leaving it to the writer's deleter would lose that error.
  if (archive_write_close(writer) != ARCHIVE_OK) return fail(archiveText(writer));
  return {};
}

WriterPtr newWriter() {
  WriterPtr writer(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(writer.get());
  // A null value switches the option off, which keeps the current time out of the gzip header.
  archive_write_set_filter_option(writer.get(), "gzip", "timestamp", nullptr);
  archive_write_set_format_pax_restricted(writer.get());
  // One byte means that the last block is not padded to the full block size.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  return writer;
}

}  // namespace

Result<std::vector<std::uint8_t>> packBundle(const fs::path& bundleDir) {
  // Declared before the writer and so destroyed after it: freeing a writer that is still open can
  // flush more bytes into this vector.
  std::vector<std::uint8_t> out;
  auto writer = newWriter();
  if (archive_write_open(writer.get(), &out, nullptr, appendToVector, nullptr) != ARCHIVE_OK) {
    return fail(archiveText(writer.get()));
  }
  auto packed = packInto(writer.get(), bundleDir);
  if (!packed.ok()) return fail(packed.error());
  return out;
}

Result<void> packBundle(const fs::path& bundleDir, const fs::path& outPath) {
  auto writer = newWriter();
  if (archive_write_open_filename(writer.get(), outPath.c_str()) != ARCHIVE_OK) {
    return fail(archiveText(writer.get()));
  }
  auto packed = packInto(writer.get(), bundleDir);
  if (!packed.ok()) {
    // Frees the writer first, so that the file is closed before the partial archive is removed. A
    // failed removal is ignored, and the caller gets the packing error.
    writer.reset();
    std::error_code ec;
    fs::remove(outPath, ec);
  }
  return packed;
}

}  // namespace pelmo::archive
