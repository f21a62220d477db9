// Extraction of arbitrary input into a scratch directory. An input that does not begin with
// the gzip magic number is gzip-compressed here first, so the tar reader and the entry checks
// see valid gzip streams (a plain tar makes a good seed). Afterwards nothing may exist beside the unpack directory, and a failed
// extraction must leave it empty.
#include <pelmo/archive/extract.h>

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Bounds that keep a compressed bomb from filling the disk while fuzzing.
constexpr pelmo::archive::ExtractLimits kNoLimits{64u << 20, 10000};

la_ssize_t appendBytes(struct archive*, void* clientData, const void* buffer, size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(clientData);
  out->insert(out->end(), static_cast<const std::uint8_t*>(buffer), static_cast<const std::uint8_t*>(buffer) + length);
  return static_cast<la_ssize_t>(length);
}

std::vector<std::uint8_t> gzip(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, appendBytes, nullptr);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_pathname(entry, "data");
  archive_write_header(a, entry);
  archive_write_data(a, data, size);
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

void makeWritable(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
}

// Made once, never destroyed, so the exit handler can still use it.
const fs::path& scratch() {
  static const fs::path* dir = [] {
    char pattern[] = "/tmp/pelmo-fuzz-extract-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    auto* path = new fs::path(pattern);
    std::atexit([] {
      std::error_code ec;
      makeWritable(scratch());
      fs::remove_all(scratch(), ec);
    });
    return path;
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path unpack = scratch() / "a" / "unpack";
  std::error_code ec;
  fs::create_directories(unpack, ec);

  std::vector<std::uint8_t> input;
  if (size < 2 || data[0] != 0x1f || data[1] != 0x8b) {
    input = gzip(data, size);
  } else {
    input.assign(data, data + size);
  }
  auto result = pelmo::archive::extractBundle(input, unpack, kNoLimits);

  for (const auto& entry : fs::directory_iterator(scratch())) {
    if (entry.path() != scratch() / "a") abort();  // written beside the unpack directory
  }
  for (const auto& entry : fs::directory_iterator(scratch() / "a")) {
    if (entry.path() != unpack) abort();
  }
  if (!result.ok() && !fs::is_empty(unpack)) abort();  // a failure leaves nothing behind
  makeWritable(unpack);
  for (const auto& entry : fs::directory_iterator(unpack)) fs::remove_all(entry.path(), ec);
  return 0;
}
