#pragma once
// The private content scheme that serves the packaged assets to the web view, as plain
// functions: one request in, one response out. No GTK here; the web-view layer adapts it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pelmo/assets/asset_table.h>
#include <pelmo/config/app_settings.h>
#include <pelmo/entropy/entropy.h>

namespace pelmo::host {

using EntropySource = entropy::Source;

inline constexpr std::string_view kContentScheme = "pelmo-app";
inline constexpr std::string_view kContentHost = "localhost";
// Scheme, "://" and host: what a request URI must start with to name a packaged path.
inline constexpr std::string_view kContentPrefix = "pelmo-app://localhost";
inline constexpr std::string_view kContentRoot = "pelmo-app://localhost/";

struct ContentRequest {
  std::string uri;  // as the web view hands it over, path still percent-encoded
};

struct ContentResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;

  // The value of the first header named `name` (ASCII case-insensitive), or nullptr.
  const std::string* header(std::string_view name) const;
};

// Answers one request of the content scheme from the packaged assets.
// `startUrl` is the start URL of the requesting web view (for Access-Control-Allow-Origin).
// A failing entropy source is fatal: "failed to get random bytes" on stderr, then abort().
ContentResponse handleContentRequest(const ContentRequest& request,
                                     const assets::AssetTable& assets,
                                     const config::SecuritySettings& security,
                                     std::string_view startUrl, EntropySource& entropy);

// The start URL of a window whose configured url is `windowUrl`: an absolute URL as it is,
// "index.html" as the bare root, any other relative path joined to the root.
std::string windowStartUrl(std::string_view windowUrl);

// "scheme://host[:port]" of `url`; "null" for data: URLs and URLs without a host.
std::string originOf(std::string_view url);

// The MIME type served for `path` (after resolution) with these bytes.
std::string contentMimeType(std::string_view path, std::span<const std::uint8_t> bytes);

// The MIME type of the extension table for `path` ("text/html" when unknown or absent).
std::string_view mimeTypeFromExtension(std::string_view path);

// Percent-decodes `text`; byte sequences that are not UTF-8 become U+FFFD.
std::string percentDecodeLossy(std::string_view text);

}  // namespace pelmo::host
