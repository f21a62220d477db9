// Addresses a page can cause (a failed load, a navigation, a download): the start page's
// offline address carries one only when it belongs to the web application, and the record
// text of any of them keeps no query, fragment or credentials and stays one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <pelmo/host/content_scheme.h>
#include <pelmo/host/start_page.h>
#include <pelmo/support/log_text.h>
#include <pelmo/url/url.h>

namespace {

constexpr std::string_view kOrigin = "https://app.example.org";

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string offline = pelmo::host::offlineStartPageUrl(text, kOrigin);
  const std::string bare = std::string(pelmo::host::kContentRoot) + "?offline=1";
  check(offline.starts_with(bare));
  check(pelmo::host::isStartPage(offline));
  if (offline.size() > bare.size()) {
    const std::string_view from = std::string_view(offline).substr(bare.size());
    check(from.starts_with("&from="));
    const std::string carried = pelmo::url::percentDecode(from.substr(6));
    check(pelmo::host::isWebApplicationAddress(carried, kOrigin));
    check(carried.find_first_of(" \t\r\n") == std::string::npos);
  }

  const std::string address = pelmo::log::address(text);
  check(address.find_first_of("?#") == std::string::npos);
  check(pelmo::log::address(address) == address);
  const std::size_t scheme = address.find("://");
  if (scheme != std::string::npos) {
    const std::string_view authority = std::string_view(address).substr(scheme + 3, address.find('/', scheme + 3) - scheme - 3);
    check(authority.find('@') == std::string_view::npos);
  }

  const std::string line = pelmo::log::printable(text, 64);
  check(line.size() <= 64 + 3);
  for (char c : line) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  return 0;
}
