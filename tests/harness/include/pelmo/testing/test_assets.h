#pragma once
// Packaged files for a test host, packed at run time the way the build packs assets/: brotli,
// the style-nonce placeholder on each <style>, the hashes of each HTML file's inline scripts.

#include <memory>
#include <string>
#include <string_view>

#include <pelmo/assets/asset_table.h>

namespace pelmo::testing {

class TestAssets {
 public:
  // The program's start page (assets/index.html) with its web-application origin set to
  // `origin`, as "/index.html", and nothing else.
  static std::shared_ptr<TestAssets> withStartPage(std::string_view origin);
  // The start page template text with the origin filled in.
  static std::string startPageText(std::string_view origin);

  // A file stored as it is.
  TestAssets& addFile(std::string key, std::string_view bytes);
  // An HTML file prepared like the packaged pages (nonce placeholder, script hashes).
  TestAssets& addHtml(std::string key, std::string_view html);

  const assets::AssetTable& table() const { return table_; }

 private:
  assets::AssetTable table_;
};

}  // namespace pelmo::testing
