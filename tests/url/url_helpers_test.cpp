// Percent-encoding, UTF-8 repair, domain to ASCII, error texts, origins and the record API
// used by URL Pattern canonicalisation.
#include <string>

#include <gtest/gtest.h>

#include <pelmo/url/url.h>

namespace pelmo::url {
namespace {

TEST(PercentEncode, EachSetEncodesItsOwnCharacters) {
  const std::string all = " \"#$%&'()*+,/:;<=>?@[\\]^`{|}~!\x01\x7f\xC3\xA9";
  struct Case {
    EncodeSet set;
    const char* expected;
  };
  const Case cases[] = {
      {EncodeSet::C0Control, " \"#$%&'()*+,/:;<=>?@[\\]^`{|}~!%01%7F%C3%A9"},
      {EncodeSet::Fragment, "%20%22#$%&'()*+,/:;%3C=%3E?@[\\]^%60{|}~!%01%7F%C3%A9"},
      {EncodeSet::Query, "%20%22%23$%&'()*+,/:;%3C=%3E?@[\\]^`{|}~!%01%7F%C3%A9"},
      {EncodeSet::SpecialQuery, "%20%22%23$%&%27()*+,/:;%3C=%3E?@[\\]^`{|}~!%01%7F%C3%A9"},
      {EncodeSet::Path, "%20%22%23$%&'()*+,/:;%3C=%3E%3F@[\\]%5E%60%7B|%7D~!%01%7F%C3%A9"},
      {EncodeSet::Userinfo,
       "%20%22%23$%&'()*+,%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~!%01%7F%C3%A9"},
      {EncodeSet::Component,
       "%20%22%23%24%25%26'()*%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~!%01%7F%C3%A9"},
      {EncodeSet::FormUrlencoded,
       "%20%22%23%24%25%26%27%28%29*%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%7E%21%01%7F%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(percentEncode(all, c.set), c.expected) << static_cast<int>(c.set);
  EXPECT_EQ(percentEncode("a b+c", EncodeSet::FormUrlencoded, true), "a+b%2Bc");
}

TEST(PercentDecode, KeepsMalformedEscapes) {
  EXPECT_EQ(percentDecode("%zz%41%4"), "%zzA%4");
  EXPECT_EQ(percentDecode("%c3%A9%"), "\xC3\xA9%");
  EXPECT_EQ(percentDecode("%00"), std::string(1, '\0'));
}

TEST(Utf8Replace, ReplacesEachMaximalInvalidSubpart) {
  EXPECT_EQ(utf8Replace("a\xC3\xA9"), "a\xC3\xA9");
  EXPECT_EQ(utf8Replace("\xC3("), "\xEF\xBF\xBD(");
  EXPECT_EQ(utf8Replace("\xF0\x9F\x98"), "\xEF\xBF\xBD");  // truncated four-byte sequence
  EXPECT_EQ(utf8Replace("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(utf8Replace("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  EXPECT_EQ(utf8Replace("\xF4\x90\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Schemes, SpecialSchemesAndDefaultPorts) {
  EXPECT_TRUE(isSpecialScheme("file"));
  EXPECT_TRUE(isSpecialScheme("wss"));
  EXPECT_FALSE(isSpecialScheme("HTTP"));
  EXPECT_FALSE(isSpecialScheme("pelmo"));
  EXPECT_EQ(defaultPort("ftp"), std::optional<std::uint16_t>(21));
  EXPECT_EQ(defaultPort("ws"), std::optional<std::uint16_t>(80));
  EXPECT_EQ(defaultPort("https"), std::optional<std::uint16_t>(443));
  EXPECT_EQ(defaultPort("file"), std::nullopt);
}

TEST(DomainToAscii, MapsThroughUts46) {
  EXPECT_EQ(domainToAscii("B\xC3\xBC" "cher.Example").value(), "xn--bcher-kva.example");
  EXPECT_EQ(domainToAscii("fa\xC3\x9F.de").value(), "xn--fa-hia.de");  // non-transitional
  EXPECT_EQ(domainToAscii("a_b.example").value(), "a_b.example");
  EXPECT_FALSE(domainToAscii("a_b.example", true));  // STD3 rules when strict
  auto joiner = domainToAscii("a\xE2\x80\x8D" "b.example");  // ZWJ outside its context
  ASSERT_FALSE(joiner);
  EXPECT_EQ(joiner.error(), "invalid international domain name");
  EXPECT_FALSE(domainToAscii("\xC2\xAD"));  // maps to nothing
}

TEST(ParseErrors, NameTheFailure) {
  struct Case {
    const char* input;
    const char* base;
    const char* error;
  };
  const Case cases[] = {
      {"foo", nullptr, "relative URL without a base"},
      {"", nullptr, "relative URL without a base"},
      {"foo", "sc:opaque", "missing scheme"},
      {"http://", nullptr, "empty host"},
      {"http://user@/", nullptr, "empty host"},
      {"http://a:b/", nullptr, "invalid port number"},
      {"http://a:65536/", nullptr, "port out of range"},
      {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"http://0x100000000/", nullptr, "invalid IPv4 address"},
      {"http://[::1/", nullptr, "invalid IPv6 address"},
      {"http://[1::2::3]/", nullptr, "invalid IPv6 address"},
      {"http://a<b/", nullptr, "invalid domain character"},
      {"http://a%25b/", nullptr, "invalid domain character"},
      {"sc://a<b/", nullptr, "invalid host character"},
      {"http://a\xE2\x80\x8D" "b/", nullptr, "invalid international domain name"},
      {"x", "not a base", "relative URL without a base"},
  };
  for (const Case& c : cases) {
    auto url = c.base ? Url::parse(c.input, c.base) : Url::parse(c.input);
    ASSERT_FALSE(url) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

TEST(Parse, RepairsInvalidUtf8AndStripsWhitespace) {
  auto url = Url::parse("  http://h/\xFF?\xC3\x28#\x80 \t");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://h/%EF%BF%BD?%EF%BF%BD(#%EF%BF%BD");
  auto tabbed = Url::parse("ht\ttp://ex\nample.com/a\rb");
  ASSERT_TRUE(tabbed);
  EXPECT_EQ(tabbed->href(), "http://example.com/ab");
}

TEST(Parse, ComponentsAndFlags) {
  auto url = Url::parse("HTTPS://us%65r:p@ss@EXAMPLE.com:8443/a/%2E%2e/b?q=1#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://us%65r:p%40ss@example.com:8443/b?q=1#top");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->username(), "us%65r");
  EXPECT_EQ(url->password(), "p%40ss");
  EXPECT_EQ(url->host(), "example.com:8443");
  EXPECT_EQ(url->hostname(), "example.com");
  EXPECT_EQ(url->port(), "8443");
  EXPECT_EQ(url->portNumber(), std::optional<std::uint16_t>(8443));
  EXPECT_EQ(url->pathname(), "/b");
  EXPECT_EQ(url->search(), "?q=1");
  EXPECT_EQ(url->hash(), "#top");
  EXPECT_TRUE(url->isSpecial());
  EXPECT_TRUE(url->hasHost());
  EXPECT_FALSE(url->hasOpaquePath());

  auto opaque = Url::parse("mailto:someone@example.com");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->hasOpaquePath());
  EXPECT_FALSE(opaque->hasHost());
  EXPECT_EQ(opaque->pathname(), "someone@example.com");
  EXPECT_EQ(*Url::parse("pelmo://open/x"), *Url::parse("pelmo://open/x"));
}

TEST(Origin, TupleBlobAndOpaque) {
  struct Case {
    const char* input;
    const char* origin;
  };
  const Case cases[] = {
      {"https://user:pw@Example.com:443/x", "https://example.com"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"ws://h:81/", "ws://h:81"},
      {"blob:https://a.example:8443/uuid", "https://a.example:8443"},
      {"blob:ftp://a.example/uuid", "null"},
      {"blob:not a url", "null"},
      {"file:///etc/passwd", "null"},
      {"pelmo://open", "null"},
      {"data:text/plain,x", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(Url::parse(c.input)->origin(), c.origin) << c.input;
}

TEST(Record, RoundTripsThroughUrl) {
  const char* inputs[] = {"https://u:p@h:1/a/b?q#f", "sc:/.//p", "sc:opaque?q", "file:///C:/x", "sc://h"};
  for (const char* input : inputs) {
    auto url = Url::parse(input);
    ASSERT_TRUE(url) << input;
    const UrlRecord record = url->record();
    EXPECT_EQ(record.serialize(), url->href()) << input;
    EXPECT_EQ(Url::fromRecord(record), *url) << input;
  }
  EXPECT_EQ(Url::parse("https://h/p?q#f")->record().serialize(true), "https://h/p?q");
  EXPECT_EQ(Url().href(), ":");
}

// The canonicalisation steps of URL Pattern run the basic parser on a new record.
TEST(StateOverride, CanonicalisesSingleComponents) {
  UrlRecord hostname;  // no scheme: an opaque host
  ASSERT_TRUE(basicParse("EXAMPLE.com", nullptr, hostname, State::Hostname));
  EXPECT_EQ(hostname.host, std::optional<std::string>("EXAMPLE.com"));
  UrlRecord domain;
  domain.scheme = "https";
  ASSERT_TRUE(basicParse("EXAMPLE.com", nullptr, domain, State::Hostname));
  EXPECT_EQ(domain.host, std::optional<std::string>("example.com"));

  UrlRecord badHostname;
  EXPECT_FALSE(basicParse("a b", nullptr, badHostname, State::Hostname));

  UrlRecord port;
  port.scheme = "https";
  ASSERT_TRUE(basicParse("443", nullptr, port, State::Port));
  EXPECT_EQ(port.port, std::nullopt);
  ASSERT_TRUE(basicParse("8443", nullptr, port, State::Port));
  EXPECT_EQ(port.port, std::optional<std::uint16_t>(8443));
  EXPECT_FALSE(basicParse("99999", nullptr, port, State::Port));

  UrlRecord path;
  ASSERT_TRUE(basicParse("/a/./b/../c d", nullptr, path, State::PathStart));
  EXPECT_EQ(path.serializedPath(), "/a/c%20d");

  UrlRecord opaque;
  opaque.opaquePath = true;
  ASSERT_TRUE(basicParse("a b", nullptr, opaque, State::OpaquePath));
  EXPECT_EQ(opaque.path, "a b");

  UrlRecord query;
  query.query.emplace();
  ASSERT_TRUE(basicParse("a#b c", nullptr, query, State::Query));
  EXPECT_EQ(query.query, std::optional<std::string>("a%23b%20c"));

  UrlRecord fragment;
  fragment.fragment.emplace();
  ASSERT_TRUE(basicParse("a#b c", nullptr, fragment, State::Fragment));
  EXPECT_EQ(fragment.fragment, std::optional<std::string>("a#b%20c"));

  UrlRecord scheme;
  EXPECT_TRUE(basicParse("https://dummy.invalid/", nullptr, scheme));
  EXPECT_EQ(scheme.scheme, "https");
}

}  // namespace
}  // namespace pelmo::url
