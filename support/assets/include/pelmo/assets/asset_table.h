#pragma once
// Packaged files kept brotli-compressed, with the content-security hashes of each HTML file.
// The table never holds decoded copies: every lookup decodes the stored bytes afresh.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelmo::assets {

enum class CspHashKind { Script, Style };

// A hash source as written in a policy, e.g. "'sha256-...'".
struct CspHash {
  CspHashKind kind;
  std::string text;

  friend bool operator==(const CspHash&, const CspHash&) = default;
};

// Rows of a generated table: views into static arrays, so nothing is copied.
struct StaticAssetEntry {
  std::string_view key;
  const std::uint8_t* data;
  std::size_t size;
};

struct StaticCspHash {
  std::string_view key;
  CspHashKind kind;
  std::string_view text;
};

class AssetTable {
 public:
  AssetTable() = default;
  // Refers to the static data; the arrays must outlive the table.
  AssetTable(std::span<const StaticAssetEntry> entries, std::span<const StaticCspHash> pageHashes);

  // Adds an entry holding its own brotli bytes (tests and tools).
  void addOwned(std::string key, std::vector<std::uint8_t> brotliBytes);
  void addPageHash(std::string key, CspHash hash);

  // The decoded bytes of `key`, or nullopt when the key is absent or does not decode.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // The global hashes followed by the page hashes of `key`.
  std::vector<CspHash> hashes(std::string_view key) const;

  bool contains(std::string_view key) const;
  std::vector<std::string> keys() const;
  // The stored (compressed) bytes of `key`, empty when absent.
  std::span<const std::uint8_t> stored(std::string_view key) const;

 private:
  using Stored = std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>>;
  std::map<std::string, Stored, std::less<>> entries_;
  std::map<std::string, std::vector<CspHash>, std::less<>> pageHashes_;
  std::vector<CspHash> globalHashes_;
};

// Brotli-decodes `compressed` with 4 KiB working buffers; nullopt on any decoding failure.
std::optional<std::vector<std::uint8_t>> brotliDecode(std::span<const std::uint8_t> compressed);

}  // namespace pelmo::assets
