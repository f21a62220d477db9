/*
 * Checks two text functions of the content scheme against tables of input and expected output:
 * percent decoding that yields valid UTF-8, and reduction of a URL to its origin.
 */
#include <pelmo/host/content_scheme.h>

#include <gtest/gtest.h>

namespace pelmo::host {
namespace {

TEST(PercentDecodeLossy, Cases) {
  // Incomplete or non-hex escapes stay as written. UTF-8 is judged after decoding: a sequence cut
  // short becomes one U+FFFD (E2 82 gives one), while bytes that can never form a character get
  // one each (C0 AF gives two).
  const std::pair<std::string, std::string> cases[] = {
      {"index%2Ehtml", "index.html"},
      {"index%2ehtml", "index.html"},
      {"a%20b", "a b"},
      {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      {"%", "%"},
      {"%2", "%2"},
      {"%zz%4", "%zz%4"},
      {"100%", "100%"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%E2%82", "\xEF\xBF\xBD"},          // truncated sequence: one replacement
      {"%E2%82x", "\xEF\xBF\xBDx"},
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {std::string("raw\xFF", 4), "raw\xEF\xBF\xBD"},
      {"%00", std::string("\0", 1)},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(percentDecodeLossy(input), output) << input;
}

TEST(OriginOf, Cases) {
  // Scheme, host and a non-default port make up the origin; user info, path, query and fragment
  // drop out. Ports 80 for http and 443 for https vanish, and URLs without such an origin give the
  // text "null".
  const std::pair<const char*, const char*> cases[] = {
      {"pelmo-app://localhost/", "pelmo-app://localhost"},
      {"pelmo-app://localhost", "pelmo-app://localhost"},
      {"http://localhost:3000/", "http://localhost:3000"},
      {"https://App.Example.org:443/x", "https://app.example.org"},
      {"http://example.org:80", "http://example.org"},
      {"https://user:pw@example.org:8443/?q#f", "https://example.org:8443"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://[::1]/", "http://[::1]"},
      {"data:text/html,<p>x</p>", "null"},
      {"DATA:,x", "null"},
      {"about:blank", "null"},
      {"file:///etc/hosts", "null"},
      {"", "null"},
      {"no-scheme", "null"},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(originOf(url), origin) << url;
}

}  // namespace
}  // namespace pelmo::host
