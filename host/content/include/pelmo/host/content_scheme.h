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
// Written in a packaged page where the address of this run's web application goes (the start
// page's meta element "pelmo-web-application"); the content scheme fills it in as it serves
// the page, so a development build's --app-url reaches the page without repacking it.
inline constexpr std::string_view kWebApplicationPlaceholder = "__PELMO_WEB_APPLICATION__";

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
// In HTML pages kWebApplicationPlaceholder becomes `webApplication` (as an attribute value),
// unless that is empty.
// A failing entropy source is fatal: "failed to get random bytes" on stderr, then abort().
ContentResponse handleContentRequest(const ContentRequest& request,
                                     const assets::AssetTable& assets,
                                     const config::SecuritySettings& security,
                                     std::string_view startUrl, EntropySource& entropy,
                                     std::string_view webApplication = {});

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
