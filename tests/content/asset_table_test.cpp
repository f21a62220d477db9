/*
 * Checks that the asset table gives back the original bytes of content stored Brotli-compressed,
 * and nothing for a key it lacks or cannot decode. Entries arrive in two ways: addOwned hands over
 * bytes at run time, while static rows are only pointed to and must outlive the table. Lookups go
 * through get, which decompresses, or stored, which shows the compressed bytes.
 */
#include <pelmo/assets/asset_table.h>
#include <pelmo/assetpack/assetpack.h>

#include <gtest/gtest.h>

#include <array>

#include "test_support.h"

namespace pelmo::assets {
namespace {

// The fixed seed gives the same text on every run. Unsigned arithmetic wraps by definition, and
// the shift takes the higher bits because the low bits of such a generator repeat quickly.
std::string pseudoRandomText(std::size_t size) {
  std::string out(size, ' ');
  std::uint32_t state = 12345;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  return out;
}

// Sizes around the 4 KiB working buffers, and content far larger than its compressed form.
TEST(AssetTable, DecodesWhatWasStoredAtAnySize) {
  for (std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 20000u}) {
    const std::string content = pseudoRandomText(size);
    AssetTable table;
    table.addOwned("/f", *assetpack::brotliCompress(content));
    auto decoded = table.get("/f");
    ASSERT_TRUE(decoded.has_value()) << size;
    EXPECT_EQ(testing::text(*decoded), content) << size;
  }
  AssetTable table;
  table.addOwned("/zeros", *assetpack::brotliCompress(std::string(1 << 20, '\0')));
  // A million zeros compress to very little, so the decoded size cannot be guessed from the stored
  // size.
  EXPECT_EQ(table.get("/zeros")->size(), 1u << 20);
}

TEST(AssetTable, MissingAndUndecodableKeysGiveNothing) {
  AssetTable table;
  std::vector<std::uint8_t> good = *assetpack::brotliCompress("hello");
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  table.addOwned("/good", good);
  table.addOwned("/truncated", truncated);
  // No bytes at all is not a valid stream, unlike the compressed form of empty content, which
  // decodes in the test above.
  table.addOwned("/empty", {});
  EXPECT_TRUE(table.get("/good").has_value());
  EXPECT_FALSE(table.get("/truncated").has_value());
  EXPECT_FALSE(table.get("/empty").has_value());
  EXPECT_FALSE(table.get("/absent").has_value());
  // The leading slash is part of the key.
  EXPECT_FALSE(table.get("good").has_value());
}

TEST(AssetTable, StaticRowsAreViewedNotCopied) {
  // Static storage keeps the bytes alive for as long as the table points at them.
  static const std::vector<std::uint8_t> bytes = *assetpack::brotliCompress("static");
  const std::array<StaticAssetEntry, 1> entries{{{"/s.txt", bytes.data(), bytes.size()}}};
  const std::array<StaticCspHash, 2> hashes{{{"/s.txt", CspHashKind::Script, "'sha256-a'"},
                                             {"/s.txt", CspHashKind::Style, "'sha256-b'"}}};
  const AssetTable table(entries, hashes);
  // Equal addresses prove that no copy was made.
  EXPECT_EQ(table.stored("/s.txt").data(), bytes.data());
  EXPECT_EQ(testing::text(*table.get("/s.txt")), "static");
  // One key may own several hashes; they come back in row order.
  EXPECT_EQ(table.hashes("/s.txt"),
            (std::vector<CspHash>{{CspHashKind::Script, "'sha256-a'"}, {CspHashKind::Style, "'sha256-b'"}}));
  EXPECT_TRUE(table.hashes("/other").empty());
  EXPECT_EQ(table.keys(), std::vector<std::string>{"/s.txt"});
}

}  // namespace
}  // namespace pelmo::assets
