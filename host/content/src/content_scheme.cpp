#include <pelmo/host/content_scheme.h>

#include <optional>

#include "content_policy.h"
#include "text.h"

#include <pelmo/support/utf8.h>

namespace pelmo::host {

namespace {

// The key is the candidate that matched, which can differ from the requested path; the HTML check
// and the hash lookup depend on it.
struct ResolvedAsset {
  std::string key;
  std::vector<std::uint8_t> bytes;
};

// Asset keys start with a slash; one is added only when the path lacks it.
std::string keyFor(std::string_view path) {
  return !path.empty() && path.front() == '/' ? std::string(path) : "/" + std::string(path);
}

// Looks `path` up with the fallbacks: path.html, path/index.html, index.html.
std::optional<ResolvedAsset> lookupWithFallbacks(const assets::AssetTable& assets,
                                                 const std::string& path) {
  // For "settings" the order is /settings, /settings.html, /settings/index.html, /index.html. The
  // first hit wins, so an unknown path is answered with the root page.
  const std::string candidates[] = {keyFor(path), keyFor(path + ".html"),
                                    keyFor(path + "/index.html"), keyFor("index.html")};
  for (const auto& key : candidates) {
    if (auto bytes = assets.get(key)) return ResolvedAsset{key, std::move(*bytes)};
  }
  return std::nullopt;
}

// `text` as the value of a quoted HTML attribute.
std::string attributeText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

void fillWebApplication(std::string& page, std::string_view webApplication) {
  if (webApplication.empty()) return;
  const std::string value = attributeText(webApplication);
  for (std::size_t at = page.find(kWebApplicationPlaceholder); at != std::string::npos;
       at = page.find(kWebApplicationPlaceholder, at + value.size())) {
    page.replace(at, kWebApplicationPlaceholder.size(), value);
  }
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The pointer refers into the headers vector and is invalidated when headers are added or removed.
const std::string* ContentResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return &value;
  }
  return nullptr;
}

ContentResponse handleContentRequest(const ContentRequest& request,
                                     const assets::AssetTable& assets,
                                     const config::SecuritySettings& security,
                                     std::string_view startUrl, EntropySource& entropy,
                                     std::string_view webApplication) {
  std::string_view uri = request.uri;
  uri = uri.substr(0, uri.find_first_of("?#"));
  std::string_view rawPath;
  if (uri.substr(0, kContentPrefix.size()) == kContentPrefix) rawPath = uri.substr(kContentPrefix.size());

  ContentResponse response;
  if (security.responseHeaders) response.headers = *security.responseHeaders;
  const std::string allowOrigin = originOf(startUrl);
  response.headers.emplace_back("Access-Control-Allow-Origin", allowOrigin);

  if (!rawPath.empty() && rawPath.back() == '/') rawPath.remove_suffix(1);
  std::string path = percentDecodeLossy(rawPath);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  std::optional<ResolvedAsset> asset = lookupWithFallbacks(assets, path);
  if (!asset) {
    const std::string message = "asset not found: " + path;
    response.status = 500;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body.assign(message.begin(), message.end());
    return response;
  }

  std::string mimeType = contentMimeType(path, asset->bytes);
  std::optional<std::string> policy;
  const bool html = detail::endsWith(asset->key, ".html");
  if (html && !webApplication.empty()) {
    std::string page(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
    fillWebApplication(page, webApplication);
    asset->bytes.assign(page.begin(), page.end());
  }
  if (html && security.contentSecurityPolicy) {
    std::string page = utf8::replaceInvalid(
        std::string_view(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size()));
    detail::ComposedPage composed =
        detail::composePagePolicy(*security.contentSecurityPolicy, std::move(page),
                                  assets.hashes(asset->key), security.cspModificationDisabled, entropy);
    policy = std::move(composed.header);
    asset->bytes.assign(composed.page.begin(), composed.page.end());
  }

  response.status = 200;
  response.headers.emplace_back("Content-Type", std::move(mimeType));
  if (policy) response.headers.emplace_back("Content-Security-Policy", std::move(*policy));
  response.body = std::move(asset->bytes);
  return response;
}

}  // namespace pelmo::host
