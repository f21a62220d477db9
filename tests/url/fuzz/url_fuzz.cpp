// Parses arbitrary bytes with and without a base and checks that a parsed URL's href parses
// to itself again; then applies each setter with the same bytes and checks the same of the
// result, and that the kept offsets agree with a fresh parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <pelmo/url/url.h>

namespace {

using pelmo::url::Url;

void check(bool condition) {
  if (!condition) std::abort();
}

void checkRoundTrip(const Url& url) {
  auto again = Url::parse(url.href());
  check(again.ok());
  check(again->href() == url.href());
  check(again->origin() == url.origin());
  check(again->host() == url.host());
  check(again->username() == url.username());
  check(again->password() == url.password());
  check(again->pathname() == url.pathname());
  check(again->search() == url.search());
  check(again->hash() == url.hash());
  check(again->hasOpaquePath() == url.hasOpaquePath());
}

void exerciseSetters(const Url& url, std::string_view value) {
  for (int setter = 0; setter < 9; ++setter) {
    Url copy = url;
    switch (setter) {
      case 0: (void)copy.setProtocol(value); break;
      case 1: copy.setUsername(value); break;
      case 2: copy.setPassword(value); break;
      case 3: (void)copy.setHost(value); break;
      case 4: (void)copy.setHostname(value); break;
      case 5: (void)copy.setPort(value); break;
      case 6: copy.setPathname(value); break;
      case 7: copy.setSearch(value); break;
      case 8: copy.setHash(value); break;
    }
    checkRoundTrip(copy);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const Url kBases[] = {*Url::parse("https://user:pass@example.com:8080/dir/file?q#f"),
                               *Url::parse("file:///C:/dir/file"), *Url::parse("sc://host/a/b"),
                               *Url::parse("sc:opaque")};
  static const Url kSetterTargets[] = {*Url::parse("https://u:p@example.com:8080/a/b?q#f"),
                                       *Url::parse("file:///C:/x"), *Url::parse("sc://h/p"),
                                       *Url::parse("sc:/p"), *Url::parse("sc:opaque %20?q#f")};
  if (auto url = Url::parse(input)) checkRoundTrip(*url);
  for (const Url& base : kBases) {
    if (auto url = Url::parse(input, &base)) checkRoundTrip(*url);
  }
  for (const Url& target : kSetterTargets) exerciseSetters(target, input);
  return 0;
}
