#pragma once
// Packed fixture tables and a predictable entropy source for the content-scheme tests.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include <pelmo/assets/asset_table.h>
#include <pelmo/entropy/entropy.h>

namespace pelmo::testing {

const assets::AssetTable& siteAssets();
const assets::AssetTable& noIndexAssets();

// Hands out 1, 2, 3, ... as native-endian 64-bit numbers, so nonces are predictable.
class CountingEntropy final : public entropy::Source {
 public:
  Result<void> fill(std::span<std::uint8_t> out) override {
    for (std::size_t i = 0; i < out.size(); i += sizeof next_) {
      ++next_;
      const std::size_t n = std::min(sizeof next_, out.size() - i);
      std::memcpy(out.data() + i, &next_, n);
    }
    return {};
  }

 private:
  std::uint64_t next_ = 0;
};

class FailingEntropy final : public entropy::Source {
 public:
  Result<void> fill(std::span<std::uint8_t>) override { return fail("no entropy"); }
};

inline std::string text(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace pelmo::testing
