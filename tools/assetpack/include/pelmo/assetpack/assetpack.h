#pragma once
// Packing a folder of files into a compiled-in AssetTable: brotli-compressed entries, the
// SHA-256 hashes of each HTML file's inline scripts, and the style-nonce placeholder on each
// <style> element.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/support/result.h>

namespace pelmo::assetpack {

struct PreparedHtml {
  std::string text;                       // with the nonce placeholder on every <style>
  std::vector<std::string> scriptHashes;  // "'sha256-<base64>'", in page order
};

// Inserts the style-nonce placeholder attribute into every <style> start tag and hashes the
// exact text of every inline <script> (one without a src attribute). Comments are skipped.
PreparedHtml prepareHtml(std::string_view html);

// "'sha256-" + base64(SHA-256(text)) + "'".
std::string cspSha256(std::string_view text);

Result<std::vector<std::uint8_t>> brotliCompress(std::string_view bytes);

struct PackedFile {
  std::string key;  // "/" + path relative to the input folder
  std::vector<std::uint8_t> compressed;
  std::vector<std::string> scriptHashes;
};

// Every regular file below `inputDir`, in key order.
Result<std::vector<PackedFile>> packFolder(const std::filesystem::path& inputDir);

struct SourceOptions {
  std::string nameSpace;      // e.g. "pelmo::assets"
  std::string functionName;   // e.g. "packagedAssets"
  std::string includeHeader;  // optional header declaring the function, e.g. "pelmo/assets/packaged.h"
};

// C++ source defining `const pelmo::assets::AssetTable& <ns>::<function>()`.
std::string generateSource(const std::vector<PackedFile>& files, const SourceOptions& options);

}  // namespace pelmo::assetpack
