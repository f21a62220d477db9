#include <pelmo/testing/test_assets.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <pelmo/assetpack/assetpack.h>
#include <pelmo/host/content_scheme.h>

namespace pelmo::testing {

std::string TestAssets::startPageText(std::string_view origin) {
  std::ifstream file(std::string(PELMO_SOURCE_DIR) + "/assets/index.html", std::ios::binary);
  if (!file) throw std::runtime_error("cannot read assets/index.html");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string placeholder(host::kWebApplicationPlaceholder);
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
    text.replace(at, placeholder.size(), origin);
    at += origin.size();
  }
  return text;
}

std::shared_ptr<TestAssets> TestAssets::withStartPage(std::string_view origin) {
  auto assets = std::make_shared<TestAssets>();
  assets->addHtml("/index.html", startPageText(origin));
  return assets;
}

TestAssets& TestAssets::addFile(std::string key, std::string_view bytes) {
  auto compressed = assetpack::brotliCompress(bytes);
  if (!compressed) throw std::runtime_error("brotli: " + compressed.error());
  table_.addOwned(std::move(key), std::move(*compressed));
  return *this;
}

TestAssets& TestAssets::addHtml(std::string key, std::string_view html) {
  auto prepared = assetpack::prepareHtml(html);
  // The hashes go in first, since the key is moved away below.
  for (auto& hash : prepared.scriptHashes) table_.addPageHash(key, assets::CspHash{assets::CspHashKind::Script, hash});
  return addFile(std::move(key), prepared.text);
}

}  // namespace pelmo::testing
