/*
 * Keeps brotli-compressed entries under their keys, as views of static arrays or as vectors of its
 * own, and decodes them on request. The constructor loads generated rows, while addOwned and
 * addPageHash extend the table later. Lookups go through viewOf, which hides the two storage forms
 * from get and stored. Nothing here locks, so adding while another thread reads needs outside
 * synchronisation.
 */
#include <pelmo/assets/asset_table.h>

#include <algorithm>
#include <array>

#include <brotli/decode.h>

namespace pelmo::assets {

namespace {

constexpr std::size_t kWorkingBufferSize = 4096;

// The result borrows from the stored value. For an owned vector it is valid until that entry is
// replaced or the table is destroyed.
std::span<const std::uint8_t> viewOf(const std::variant<std::span<const std::uint8_t>,
                                                        std::vector<std::uint8_t>>& stored) {
  if (const auto* view = std::get_if<std::span<const std::uint8_t>>(&stored)) return *view;
  const auto& owned = std::get<std::vector<std::uint8_t>>(stored);
  return {owned.data(), owned.size()};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> brotliDecode(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;

  std::vector<std::uint8_t> decoded;
  // Just a first guess; the vector grows when the decoded data is larger.
  decoded.reserve(compressed.size());
  std::array<std::uint8_t, kWorkingBufferSize> input{};
  std::array<std::uint8_t, kWorkingBufferSize> output{};

  std::size_t consumed = 0;  // bytes of `compressed` moved into `input` so far
  std::size_t availableIn = 0;
  const std::uint8_t* nextIn = input.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // Refills only when the decoder has used up its input: 10000 bytes arrive as 4096, 4096 and
    // 1808. When it stops for lack of output space instead, nextIn and availableIn stay as they
    // are, and the next call goes on in the same chunk.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      // Leaves result at "needs more input", so the function returns nullopt. Empty input ends
      // here at once.
      if (consumed == compressed.size()) break;  // truncated stream
      availableIn = std::min(kWorkingBufferSize, compressed.size() - consumed);
      std::copy_n(compressed.data() + consumed, availableIn, input.data());
      consumed += availableIn;
      nextIn = input.data();
    }
    std::size_t availableOut = output.size();
    std::uint8_t* nextOut = output.data();
    result = BrotliDecoderDecompressStream(state, &availableIn, &nextIn, &availableOut, &nextOut,
                                           nullptr);
    // The decoder has moved nextOut past the bytes it wrote, so this appends exactly those,
    // possibly none.
    decoded.insert(decoded.end(), output.data(), nextOut);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return decoded;
}

AssetTable::AssetTable(std::span<const StaticAssetEntry> entries,
                       std::span<const StaticCspHash> pageHashes) {
  for (const auto& entry : entries) {
    // With duplicate keys the first row wins, unlike addOwned, which replaces. Keys are copied,
    // the data is not.
    entries_.emplace(std::string(entry.key), std::span<const std::uint8_t>(entry.data, entry.size));
  }
  for (const auto& hash : pageHashes) {
    pageHashes_[std::string(hash.key)].push_back(CspHash{hash.kind, std::string(hash.text)});
  }
}

void AssetTable::addOwned(std::string key, std::vector<std::uint8_t> brotliBytes) {
  // Replacing an owned entry invalidates spans that stored() returned for it earlier.
  entries_.insert_or_assign(std::move(key), Stored(std::move(brotliBytes)));
}

void AssetTable::addPageHash(std::string key, CspHash hash) {
  // Hashes pile up in call order, without a check for duplicates.
  pageHashes_[std::move(key)].push_back(std::move(hash));
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return brotliDecode(viewOf(it->second));
}

std::vector<CspHash> AssetTable::hashes(std::string_view key) const {
  // The key isn't looked up among the entries, so an unknown one still gets the global hashes.
  std::vector<CspHash> all = globalHashes_;
  if (auto it = pageHashes_.find(key); it != pageHashes_.end()) {
    all.insert(all.end(), it->second.begin(), it->second.end());
  }
  return all;
}

bool AssetTable::contains(std::string_view key) const { return entries_.contains(key); }

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> keys;
  keys.reserve(entries_.size());
  // The map is ordered, so the keys come out sorted.
  for (const auto& [key, stored] : entries_) keys.push_back(key);
  return keys;
}

std::span<const std::uint8_t> AssetTable::stored(std::string_view key) const {
  auto it = entries_.find(key);
  // An entry with no stored bytes gives the same result; contains() tells the two apart.
  if (it == entries_.end()) return {};
  return viewOf(it->second);
}

}  // namespace pelmo::assets
