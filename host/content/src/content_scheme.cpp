#include <pelmo/host/content_scheme.h>
namespace pelmo::host {
const std::string* ContentResponse::header(std::string_view) const { return nullptr; }
ContentResponse handleContentRequest(const ContentRequest&, const assets::AssetTable&,
                                     const config::SecuritySettings&, std::string_view,
                                     EntropySource&) {
  return {};
}
std::string windowStartUrl(std::string_view) { return std::string(kContentRoot); }
std::string originOf(std::string_view) { return "null"; }
std::string contentMimeType(std::string_view, std::span<const std::uint8_t>) { return "text/html"; }
std::string_view mimeTypeFromExtension(std::string_view) { return "text/html"; }
std::string percentDecodeLossy(std::string_view t) { return std::string(t); }
}
