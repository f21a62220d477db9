// The URL class's setters: refusals leave the URL unchanged; accepted values are canonicalised
// as the parser would.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <pelmo/url/url.h>

namespace pelmo::url {
namespace {

struct SetterCase {
  const char* href;
  const char* setter;
  const char* value;
  const char* expectedHref;
};

void apply(Url& url, std::string_view setter, std::string_view value) {
  if (setter == "protocol") (void)url.setProtocol(value);
  else if (setter == "username") url.setUsername(value);
  else if (setter == "password") url.setPassword(value);
  else if (setter == "host") (void)url.setHost(value);
  else if (setter == "hostname") (void)url.setHostname(value);
  else if (setter == "port") (void)url.setPort(value);
  else if (setter == "pathname") url.setPathname(value);
  else if (setter == "search") url.setSearch(value);
  else if (setter == "hash") url.setHash(value);
  else FAIL() << "unknown setter " << setter;
}

class UrlSetter : public testing::TestWithParam<SetterCase> {};

TEST_P(UrlSetter, GivesTheCanonicalHref) {
  const SetterCase& c = GetParam();
  auto url = Url::parse(c.href);
  ASSERT_TRUE(url) << c.href;
  apply(*url, c.setter, c.value);
  EXPECT_EQ(url->href(), c.expectedHref) << c.href << " ." << c.setter << " = \"" << c.value << "\"";
  // The offsets kept beside the href must describe the new serialisation.
  auto reparsed = Url::parse(url->href());
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(url->host(), reparsed->host());
  EXPECT_EQ(url->pathname(), reparsed->pathname());
  EXPECT_EQ(url->search(), reparsed->search());
  EXPECT_EQ(url->hash(), reparsed->hash());
  EXPECT_EQ(url->username(), reparsed->username());
  EXPECT_EQ(url->password(), reparsed->password());
}

INSTANTIATE_TEST_SUITE_P(Protocol, UrlSetter, testing::Values(
    SetterCase{"http://example.com/", "protocol", "https", "https://example.com/"},
    SetterCase{"http://example.com:443/", "protocol", "https", "https://example.com/"},
    SetterCase{"http://example.com/", "protocol", "https:ignored", "https://example.com/"},
    SetterCase{"http://example.com/", "protocol", "foo", "http://example.com/"},
    SetterCase{"foo://example.com/", "protocol", "http", "foo://example.com/"},
    SetterCase{"foo://example.com/", "protocol", "bar", "bar://example.com/"},
    SetterCase{"http://user@example.com/", "protocol", "file", "http://user@example.com/"},
    SetterCase{"http://example.com:81/", "protocol", "file", "http://example.com:81/"},
    SetterCase{"file:///x", "protocol", "http", "file:///x"},
    SetterCase{"http://example.com/", "protocol", "ht tp", "http://example.com/"},
    SetterCase{"http://example.com/", "protocol", "1http", "http://example.com/"}));

INSTANTIATE_TEST_SUITE_P(Credentials, UrlSetter, testing::Values(
    SetterCase{"http://example.com/", "username", "us er@:", "http://us%20er%40%3A@example.com/"},
    SetterCase{"http://u:p@example.com/", "username", "", "http://:p@example.com/"},
    SetterCase{"http://u:p@example.com/", "password", "", "http://u@example.com/"},
    SetterCase{"http://example.com/", "password", "p/w", "http://:p%2Fw@example.com/"},
    SetterCase{"file:///x", "username", "a", "file:///x"},
    SetterCase{"sc:opaque", "password", "a", "sc:opaque"},
    SetterCase{"sc:///x", "username", "a", "sc:///x"}));

INSTANTIATE_TEST_SUITE_P(Host, UrlSetter, testing::Values(
    SetterCase{"http://example.com/p", "host", "other.org:8080", "http://other.org:8080/p"},
    SetterCase{"http://example.com:81/", "host", "a.b", "http://a.b:81/"},
    SetterCase{"http://example.com/", "host", "EXAMPLE.org/path", "http://example.org/"},
    SetterCase{"http://example.com/", "host", "", "http://example.com/"},
    SetterCase{"http://example.com/", "host", "ex ample", "http://example.com/"},
    SetterCase{"http://example.com/", "host", "[::1]:99", "http://[::1]:99/"},
    SetterCase{"http://example.net/path", "host", "example.com:65536", "http://example.com/path"},
    SetterCase{"http://example.net:81/", "host", "example.com:99999", "http://example.com:81/"},
    SetterCase{"http://example.com/", "host", "m\xC3\xBCnchen.de", "http://xn--mnchen-3ya.de/"},
    SetterCase{"http://example.com/", "host", "0x7f.1", "http://127.0.0.1/"},
    SetterCase{"sc://x/", "host", "", "sc:///"},
    SetterCase{"sc://u@x/", "host", "", "sc://u@x/"},
    SetterCase{"sc:opaque", "host", "x", "sc:opaque"},
    SetterCase{"file:///x", "host", "LOCALHOST", "file:///x"},
    SetterCase{"file:///x", "host", "server", "file://server/x"},
    SetterCase{"http://example.com:81/", "hostname", "a.b", "http://a.b:81/"},
    SetterCase{"http://example.com:81/", "hostname", "a.b:90", "http://example.com:81/"},
    SetterCase{"http://example.com/", "hostname", "[::0:1]", "http://[::1]/"}));

INSTANTIATE_TEST_SUITE_P(Port, UrlSetter, testing::Values(
    SetterCase{"http://example.com/", "port", "8080", "http://example.com:8080/"},
    SetterCase{"http://example.com:8080/", "port", "80", "http://example.com/"},
    SetterCase{"http://example.com/", "port", "8080stuff", "http://example.com:8080/"},
    SetterCase{"http://example.com:81/", "port", "65536", "http://example.com:81/"},
    SetterCase{"http://example.com:81/", "port", "", "http://example.com/"},
    SetterCase{"http://example.com:81/", "port", "abc", "http://example.com:81/"},
    SetterCase{"file:///x", "port", "1", "file:///x"},
    SetterCase{"sc://h/", "port", "00021", "sc://h:21/"}));

INSTANTIATE_TEST_SUITE_P(Path, UrlSetter, testing::Values(
    SetterCase{"http://example.com/a?q#f", "pathname", "b/../c d", "http://example.com/c%20d?q#f"},
    SetterCase{"http://example.com/", "pathname", "x?y#z", "http://example.com/x%3Fy%23z"},
    SetterCase{"http://example.com/", "pathname", "\\a\\%2e\\b", "http://example.com/a/b"},
    SetterCase{"sc:opaque", "pathname", "x", "sc:opaque"},
    SetterCase{"sc://h/x", "pathname", "", "sc://h"},
    SetterCase{"sc:/x", "pathname", "", "sc:/"},
    SetterCase{"sc:/x", "pathname", "//p", "sc:/.//p"},
    SetterCase{"file:///", "pathname", "C|/x", "file:///C:/x"}));

INSTANTIATE_TEST_SUITE_P(QueryAndFragment, UrlSetter, testing::Values(
    SetterCase{"http://example.com/", "search", "a b'", "http://example.com/?a%20b%27"},
    SetterCase{"sc://h/", "search", "a b'", "sc://h/?a%20b'"},
    SetterCase{"http://example.com/?x#f", "search", "?#y", "http://example.com/?%23y#f"},
    SetterCase{"http://example.com/?x#f", "search", "", "http://example.com/#f"},
    SetterCase{"http://example.com/", "search", "?", "http://example.com/?"},
    SetterCase{"http://example.com/#f", "hash", "x y`", "http://example.com/#x%20y%60"},
    SetterCase{"http://example.com/#f", "hash", "", "http://example.com/"},
    SetterCase{"http://example.com/", "hash", "##", "http://example.com/##"},
    SetterCase{"sc:opaque %20?q#f", "hash", "", "sc:opaque %20?q"}));

TEST(UrlSetterResult, ReportsRefusedValues) {
  auto url = Url::parse("http://example.com:81/");
  ASSERT_TRUE(url);
  EXPECT_FALSE(url->setPort("70000"));
  EXPECT_FALSE(url->setHost("exa mple"));
  EXPECT_FALSE(url->setProtocol("h p"));
  EXPECT_TRUE(url->setHost("example.org"));
  EXPECT_EQ(url->href(), "http://example.org:81/");
  EXPECT_EQ(url->portNumber(), std::optional<std::uint16_t>(81));
  // The port was refused, the host before it was not.
  EXPECT_FALSE(url->setHost("example.net:65536"));
  EXPECT_EQ(url->href(), "http://example.net:81/");
}

TEST(UrlSetterResult, SearchAndHashGettersHideEmptyComponents) {
  auto url = Url::parse("http://example.com/?#");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->hasQuery());
  EXPECT_TRUE(url->hasFragment());
  EXPECT_EQ(url->search(), "");
  EXPECT_EQ(url->hash(), "");
}

}  // namespace
}  // namespace pelmo::url
