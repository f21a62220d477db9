#pragma once
// Addresses of the packaged start page in its states. The start page shows its offline panel
// at once when its address carries "offline=1"; a successful retry then goes to "from" (which
// the page checks again) or to the web application's origin.

#include <string>
#include <string_view>

namespace pelmo::host {

// The address that identifies a page of the web application: an http or https address whose
// scheme, host and port are those of `webAppOrigin`.
bool isWebApplicationAddress(std::string_view url, std::string_view webAppOrigin);

// The start page in its offline state. `failedUrl` is carried as "from" only when it is an
// address of the web application; otherwise the retry leads to the origin itself.
std::string offlineStartPageUrl(std::string_view failedUrl, std::string_view webAppOrigin);

// Whether `url` is the packaged start page (the content root or /index.html, any query).
bool isStartPage(std::string_view url);

}  // namespace pelmo::host
