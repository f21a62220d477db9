/*
 * Builds and recognises addresses of the packaged start page. An address that failed to load is
 * attached to the offline page only if it shares scheme, host and effective port with the web
 * application.
 */
#include <pelmo/host/start_page.h>

#include <pelmo/host/content_scheme.h>
#include <pelmo/url/url.h>

namespace pelmo::host {
namespace {

// Makes an implied port comparable with a written one: https without a port yields "443". A scheme
// with no known default yields an empty string.
std::string effectivePort(const url::Url& address) {
  if (!address.port().empty()) return address.port();
  auto fallback = url::defaultPort(address.scheme());
  return fallback ? std::to_string(*fallback) : std::string();
}

}  // namespace

// Path, query and fragment play no part. If either address does not parse, the answer is false.
bool isWebApplicationAddress(std::string_view url, std::string_view webAppOrigin) {
  auto address = url::Url::parse(url);
  auto origin = url::Url::parse(webAppOrigin);
  if (!address || !origin) return false;
  if (address->scheme() != "http" && address->scheme() != "https") return false;
  return address->scheme() == origin->scheme() && address->hostname() == origin->hostname() &&
         effectivePort(*address) == effectivePort(*origin);
}

std::string offlineStartPageUrl(std::string_view failedUrl, std::string_view webAppOrigin) {
  std::string address = std::string(kContentRoot) + "?offline=1";
  // This check has already parsed failedUrl successfully, so the second parse below can be
  // dereferenced. Encoding keeps an "&" or "#" of the failed address from ending the "from" value.
  if (isWebApplicationAddress(failedUrl, webAppOrigin)) {
    // The serialised form: what the page's own URL parser gives back.
    address += "&from=" + url::percentEncode(url::Url::parse(failedUrl)->href(), url::EncodeSet::Component);
  }
  return address;
}

bool isStartPage(std::string_view url) {
  if (!url.starts_with(kContentRoot)) return false;
  std::string_view path = url.substr(kContentRoot.size());
  path = path.substr(0, path.find_first_of("?#"));
  return path.empty() || path == "index.html";
}

}  // namespace pelmo::host
