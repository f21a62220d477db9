// Fuzzes the content scheme with arbitrary request URIs, against the packaged table and a
// fixture site, with a fixed entropy source.
#include <pelmo/assets/packaged.h>
#include <pelmo/config/app_settings.h>
#include <pelmo/host/content_scheme.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace pelmo::testing {
const assets::AssetTable& siteAssets();
}

namespace {

class FixedEntropy final : public pelmo::entropy::Source {
 public:
  pelmo::Result<void> fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = 0x5a;
    return {};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const pelmo::config::SecuritySettings security = pelmo::config::buildAppConfig().settings.security;
  static FixedEntropy entropy;
  if (size == 0) return 0;
  // The first byte picks the table and whether the URI carries the scheme's own prefix.
  const std::uint8_t selector = data[0];
  std::string uri;
  if ((selector & 1) != 0) uri = std::string(pelmo::host::kContentPrefix);
  uri.append(reinterpret_cast<const char*>(data + 1), size - 1);
  const pelmo::assets::AssetTable& table =
      (selector & 2) != 0 ? pelmo::testing::siteAssets() : pelmo::assets::packagedAssets();

  const pelmo::host::ContentResponse response = pelmo::host::handleContentRequest(
      pelmo::host::ContentRequest{uri}, table, security, pelmo::host::kContentRoot, entropy, "https://app.pelmo.app/?a&b");
  if (response.status != 200 && response.status != 500) std::abort();
  if (response.header("Content-Type") == nullptr) std::abort();
  return 0;
}
