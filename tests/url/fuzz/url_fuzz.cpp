// Parses arbitrary bytes with and without a base and checks that a parsed URL's href parses
// to itself again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <pelmo/url/url.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pelmo::url::Url;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const Url kBases[] = {*Url::parse("https://user:pass@example.com:8080/dir/file?q#f"),
                               *Url::parse("file:///C:/dir/file"), *Url::parse("sc://host/a/b"),
                               *Url::parse("sc:opaque")};
  auto checkRoundTrip = [](const Url& url) {
    auto again = Url::parse(url.href());
    if (!again || again->href() != url.href()) std::abort();
    (void)url.origin();
    (void)url.host();
    (void)url.search();
  };
  if (auto url = Url::parse(input)) checkRoundTrip(*url);
  for (const Url& base : kBases) {
    if (auto url = Url::parse(input, &base)) checkRoundTrip(*url);
  }
  return 0;
}
