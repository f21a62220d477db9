#pragma once
// Small archives made with libarchive for the cases the shared archives do not hold, and a
// scratch directory with an unpack directory nested inside it, so that anything written
// outside the unpack directory shows up.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <pelmo/archive/extract.h>

namespace pelmo::test {

// The tests' own archives need no bounds; the limits have tests of their own.
inline constexpr archive::ExtractLimits kNoLimits = archive::ExtractLimits::none();

struct FixtureEntry {
  enum Type { Directory, File, Symlink, Hardlink, CharDevice, Fifo };
  std::string path;
  Type type = File;
  int mode = 0644;
  std::string content;  // regular files
  std::string link;     // target of a symbolic or hard link
};

enum class TarFormat { Pax, Gnu, Ustar };

std::vector<std::uint8_t> makeTarGz(const std::vector<FixtureEntry>& entries,
                                    TarFormat format = TarFormat::Pax);
// Raw bytes gzip-compressed (no tar inside).
std::vector<std::uint8_t> gzipBytes(const std::string& content);
// Entry paths of a gzip tar, in archive order.
std::vector<std::string> listTarGz(const std::vector<std::uint8_t>& bytes);

std::vector<std::uint8_t> readFile(const std::filesystem::path& path);
std::string readFileText(const std::filesystem::path& path);

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& unpackDir() const { return unpack_; }
  // Every path below root() that is not the unpack directory, one of its parents or inside it.
  std::vector<std::string> strayPaths() const;
  // Every path inside the unpack directory, relative to it, sorted.
  std::vector<std::string> unpackedPaths() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path unpack_;
};

}  // namespace pelmo::test
