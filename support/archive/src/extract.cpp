#include <pelmo/archive/extract.h>

#include <archive.h>
#include <archive_entry.h>

#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "entry_path.h"
#include "gzip_source.h"

namespace pelmo::archive {
namespace fs = std::filesystem;
namespace {

using ReaderPtr = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using WriterPtr = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

Error osError(const std::error_code& ec) {
  return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

Error refuse(std::string_view entry, std::string_view reason) {
  return fail("Refusing archive entry `" + std::string(entry) + "`: " + std::string(reason));
}

std::string archiveText(struct archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "archive error";
}

bool looksLikeGzip(std::span<const std::uint8_t> bytes) {
  // Magic number and the deflate method, the only one gzip defines.
  return bytes.size() >= 3 && bytes[0] == 0x1f && bytes[1] == 0x8b && bytes[2] == 8;
}

bool isInside(const fs::path& root, const fs::path& candidate) {
  const std::string& r = root.native();
  const std::string& c = candidate.native();
  return c == r || (c.size() > r.size() && c.compare(0, r.size(), r) == 0 && c[r.size()] == '/');
}

// Removes everything below `root` but not `root` itself. Directories are made writable first
// so that entries of read-only directories can go too.
void clearDirectory(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  for (const auto& child : fs::directory_iterator(root, ec)) {
    std::error_code removeError;
    fs::remove_all(child.path(), removeError);
  }
}

enum class Kind { Directory, File, Link };

la_ssize_t readInflated(struct archive*, void* source, const void** block) {
  return static_cast<detail::GzipSource*>(source)->next(block);
}

class Extraction {
 public:
  Extraction(fs::path root, const ExtractLimits& limits) : root_(std::move(root)), limits_(limits) {}

  Result<void> run(std::span<const std::uint8_t> bytes) {
    detail::GzipSource source(bytes, limits_.maxBytes);
    auto result = extract(source);
    // The source's own failure (corrupt data, the size limit) is the cause of whatever the
    // tar reader made of it.
    if (source.failed()) return fail(source.error());
    if (!result.ok()) return result;
    // Only the whole stream, trailer included, proves the package intact.
    if (!source.finish()) return fail(source.error());
    return {};
  }

 private:
  Result<void> extract(detail::GzipSource& source) {
    ReaderPtr reader(archive_read_new(), archive_read_free);
    WriterPtr writer(archive_write_disk_new(), archive_write_free);
    if (!reader || !writer) return fail("Out of memory");
    archive_read_support_format_tar(reader.get());
    // Entry paths become absolute below the canonical root after our own checks refused
    // absolute and ".." paths, so the library's no-absolute-paths check cannot be used;
    // its symlink check still refuses every write through a link on disk.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open(reader.get(), &source, nullptr, readInflated, nullptr) != ARCHIVE_OK) {
      return fail(archiveText(reader.get()));
    }

    while (true) {
      struct archive_entry* entry = nullptr;
      int status = archive_read_next_header(reader.get(), &entry);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) return fail(archiveText(reader.get()));
      auto written = writeEntry(reader.get(), writer.get(), entry);
      if (!written.ok()) return written;
    }
    if (entries_.empty()) return fail("The archive holds no application bundle");
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return fail(archiveText(writer.get()));
    return checkLinksOnDisk();
  }

  Result<void> writeEntry(struct archive* reader, struct archive* writer, struct archive_entry* entry) {
    const char* rawPath = archive_entry_pathname(entry);
    if (rawPath == nullptr) return fail("Refusing an archive entry whose path cannot be read");
    const std::string raw = rawPath;

    auto path = detail::splitEntryPath(raw);
    if (!path.ok()) return refuse(raw, path.error());
    if (bundle_.empty()) {
      bundle_ = path->bundle;
    } else if (path->bundle != bundle_) {
      return refuse(raw, "it lies outside the bundle directory `" + bundle_ + "`");
    }

    if (++entryCount_ > limits_.maxEntries) {
      return fail("The package holds more than " + std::to_string(limits_.maxEntries) + " entries, the limit");
    }
    const la_int64_t size = archive_entry_size(entry);
    if (size > 0) entryBytes_ += static_cast<std::uint64_t>(size);
    if (entryBytes_ > limits_.maxBytes) {
      return refuse(raw, "the entries up to it add up to more than " + std::to_string(limits_.maxBytes) +
                             " bytes, the limit");
    }

    if (archive_entry_hardlink(entry) != nullptr) return refuse(raw, "it is a hard link");
    Kind kind;
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR: kind = Kind::Directory; break;
      case AE_IFREG: kind = Kind::File; break;
      case AE_IFLNK: kind = Kind::Link; break;
      default: return refuse(raw, "it is not a directory, regular file or symbolic link");
    }
    if (path->rest.empty()) {
      if (kind != Kind::Directory) return refuse(raw, "the bundle itself is not a directory");
      return skipData(reader);  // the bundle directory: the unpack directory itself
    }

    // Nothing may land under a link or file written earlier, nor replace an earlier
    // non-directory.
    std::vector<std::string> prefix;
    for (std::size_t i = 0; i + 1 < path->rest.size(); ++i) {
      prefix.push_back(path->rest[i]);
      auto found = entries_.find(detail::joinComponents(prefix));
      if (found == entries_.end()) continue;
      if (found->second == Kind::Link) {
        return refuse(raw, "it lies under the symbolic link `" + found->first + "`");
      }
      // The library would replace the file by a directory.
      if (found->second == Kind::File) return refuse(raw, "it lies under the file `" + found->first + "`");
    }
    const std::string relative = detail::joinComponents(path->rest);
    if (auto found = entries_.find(relative); found != entries_.end()) {
      if (found->second != Kind::Directory || kind != Kind::Directory) {
        return refuse(raw, "it repeats an earlier entry");
      }
    }

    if (kind == Kind::Link) {
      const char* target = archive_entry_symlink(entry);
      auto resolved = detail::resolveLinkTarget(path->rest, target != nullptr ? target : "");
      if (!resolved.ok()) return refuse(raw, resolved.error());
      links_.push_back({raw, root_ / relative});
    }
    entries_[relative] = kind;

    archive_entry_set_pathname(entry, (root_ / relative).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(writer, entry) < ARCHIVE_WARN) return fail(archiveText(writer));
    if (kind == Kind::File) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return fail(archiveText(reader));
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
          return fail(archiveText(writer));
        }
      }
    }
    if (archive_write_finish_entry(writer) < ARCHIVE_WARN) return fail(archiveText(writer));
    return {};
  }

  static Result<void> skipData(struct archive* reader) {
    if (archive_read_data_skip(reader) < ARCHIVE_WARN) return fail(archiveText(reader));
    return {};
  }

  // The lexical check cannot see links that run through other links (a target "x/.." with
  // x -> "." leaves the root), so each link is resolved again on disk once all are written.
  Result<void> checkLinksOnDisk() {
    for (const auto& [raw, link] : links_) {
      std::error_code ec;
      fs::path target = fs::read_symlink(link, ec);
      if (ec) return osError(ec);
      fs::path resolved = fs::weakly_canonical(link.parent_path() / target, ec);
      if (ec) return refuse(raw, "its target `" + target.string() + "` cannot be resolved");
      if (!isInside(root_, resolved)) {
        return refuse(raw, "it is a symbolic link to `" + target.string() + "`, outside the bundle");
      }
    }
    return {};
  }

  struct WrittenLink {
    std::string raw;
    fs::path path;
  };

  fs::path root_;
  ExtractLimits limits_;
  std::uint64_t entryCount_ = 0;
  std::uint64_t entryBytes_ = 0;
  std::string bundle_;
  std::map<std::string, Kind> entries_;
  std::vector<WrittenLink> links_;
};

}  // namespace

Result<void> extractBundle(std::span<const std::uint8_t> bytes, const fs::path& unpackDir, const ExtractLimits& limits) {
  if (!looksLikeGzip(bytes)) return fail("invalid gzip header");
  std::error_code ec;
  // The canonical form holds no link, which the library's symlink check would refuse.
  fs::path root = fs::canonical(unpackDir, ec);
  if (ec) return osError(ec);
  if (!fs::is_directory(root, ec)) return fail("The unpack directory " + root.string() + " is not a directory");
  if (!fs::is_empty(root, ec)) return fail("The unpack directory " + root.string() + " is not empty");

  auto result = Extraction(root, limits).run(bytes);
  if (!result.ok()) clearDirectory(root);
  return result;
}

}  // namespace pelmo::archive
