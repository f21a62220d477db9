#include <pelmo/assets/nonce_placeholders.h>
#include <pelmo/assets/packaged.h>
#include <pelmo/assetpack/assetpack.h>
#include <pelmo/config/app_settings.h>
#include <pelmo/host/content_scheme.h>

#include <gtest/gtest.h>

#include <regex>

#include "test_support.h"

namespace pelmo::host {
namespace {

using testing::CountingEntropy;
using testing::text;

// GoogleTest builds a new fixture object for each test, so edits to security and the progress of
// entropy do not carry over from one test to the next.
class ContentSchemeTest : public ::testing::Test {
 protected:
  // Takes a complete URI, not a path, so a test can also send a foreign scheme or an empty string.
  ContentResponse request(const std::string& uri, const assets::AssetTable& table) {
    return handleContentRequest(ContentRequest{uri}, table, security, kContentRoot, entropy);
  }
  ContentResponse request(const std::string& uri) { return request(uri, assets::packagedAssets()); }

  // Joins without escaping or normalising, so percent sequences, queries and a missing leading
  // slash reach the handler as written.
  static std::string url(std::string_view path) { return std::string(kContentPrefix) + std::string(path); }

  config::SecuritySettings security = config::buildAppConfig().settings.security;
  // The first nonces drawn from this source come out as 1 and 2, which lets the tests below spell
  // them out literally.
  CountingEntropy entropy;
};

// Keeps the stored order and any duplicates, so comparing the result with a list checks the order
// of the headers as well as their presence.
std::vector<std::string> headerNames(const ContentResponse& response) {
  std::vector<std::string> names;
  for (const auto& [name, value] : response.headers) names.push_back(name);
  return names;
}

TEST_F(ContentSchemeTest, StartPageForRootFallbacksAndDecodedPaths) {
  // These URIs reach the index page in different ways: as the root, after the query or fragment is
  // dropped, after percent-decoding (%2E is a dot), or as the fallback for a path that matches
  // nothing. The foreign URI names a file that exists in the table, yet it must still get the
  // start page because it lacks the content prefix.
  for (const std::string& uri :
       {url(""), url("/"), url("/index.html?x#y"), url("/index.html#frag"), url("/index%2Ehtml"),
        url("/index%2ehtml/"), url("/missing.js"), url("/some/deep/route/"), url("/index"),
        url("/%FF"), std::string("other-scheme://elsewhere/app-icon.png"), std::string()}) {
    SCOPED_TRACE(uri);
    const ContentResponse response = request(uri);
    EXPECT_EQ(response.status, 200);
    // header() gives null for an absent name, so this stops the test before the next line
    // dereferences it.
    ASSERT_NE(response.header("Content-Type"), nullptr);
    EXPECT_EQ(*response.header("Content-Type"), "text/html");
    EXPECT_NE(response.header("Content-Security-Policy"), nullptr);
    const std::string body = text(response.body);
    EXPECT_NE(body.find("Sistema de Ventas"), std::string::npos);
    // The stored page holds the placeholder, and the served one must have it replaced everywhere.
    EXPECT_EQ(body.find(assets::kStyleNoncePlaceholder), std::string::npos);
    EXPECT_TRUE(body.starts_with("<!DOCTYPE html>"));
    EXPECT_NE(body.find("<style nonce=\""), std::string::npos);
  }
}

// The start page names the web application of the run it is served in, as an attribute value;
// nothing else of the page (its hashed script included) changes.
TEST_F(ContentSchemeTest, TheStartPageNamesTheWebApplicationItIsServedWith) {
  const std::string placeholder(kWebApplicationPlaceholder);
  const std::string packed = text(*assets::packagedAssets().get("/index.html"));
  ASSERT_NE(packed.find(placeholder), std::string::npos);
  struct Case {
    const char* webApplication;
    const char* written;
  };
  const Case cases[] = {
      {"https://app.pelmo.app", "https://app.pelmo.app"},
      {"http://127.0.0.1:5173/caja/?a=1&b=\"2\"<x>", "http://127.0.0.1:5173/caja/?a=1&amp;b=&quot;2&quot;&lt;x&gt;"},
  };
  security.contentSecurityPolicy.reset();
  for (const auto& c : cases) {
    const ContentResponse response =
        handleContentRequest(ContentRequest{url("/")}, assets::packagedAssets(), security, kContentRoot, entropy,
                             c.webApplication);
    std::string expected = packed;
    expected.replace(expected.find(placeholder), placeholder.size(), c.written);
    EXPECT_EQ(text(response.body), expected) << c.webApplication;
  }
}

TEST_F(ContentSchemeTest, IconIsPngWithoutPolicy) {
  const ContentResponse response = request(url("/app-icon.png"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(headerNames(response),
            (std::vector<std::string>{"Access-Control-Allow-Origin", "Content-Type"}));
  EXPECT_EQ(*response.header("Content-Type"), "image/png");
  EXPECT_EQ(response.body, *assets::packagedAssets().get("/app-icon.png"));
  // Keeps first(8) below within bounds. Those eight bytes are the signature that opens a PNG file.
  ASSERT_GE(response.body.size(), 8u);
  EXPECT_EQ(text(std::span(response.body).first(8)), "\x89PNG\r\n\x1a\n");
}

TEST_F(ContentSchemeTest, StartPagePolicyHeaderExactly) {
  const ContentResponse response = request(url("/"));
  EXPECT_EQ(headerNames(response),
            (std::vector<std::string>{"Access-Control-Allow-Origin", "Content-Type",
                                      "Content-Security-Policy"}));
  EXPECT_EQ(*response.header("Access-Control-Allow-Origin"), "pelmo-app://localhost");

  const auto hashes = assets::packagedAssets().hashes("/index.html");
  // Exactly one hash is required here, which also makes the reads of hashes[0] below valid.
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].kind, assets::CspHashKind::Script);
  const std::string& policy = *response.header("Content-Security-Policy");
  // The page's hash is appended after the configured sources, which keep their order.
  const std::string scriptSrc = "script-src 'self' 'unsafe-inline' 'unsafe-eval' " + hashes[0].text;
  const std::string styleSrc = "style-src 'self' 'unsafe-inline' 'nonce-1'";
  // The semicolon straight after the hash shows that nothing else was added to script-src.
  // style-src closes the policy without a trailing semicolon.
  EXPECT_NE(policy.find(scriptSrc + "; "), std::string::npos) << policy;
  EXPECT_TRUE(policy.ends_with(styleSrc)) << policy;
  EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
  EXPECT_NE(policy.find("img-src 'self' data: https:"), std::string::npos);
  EXPECT_NE(policy.find("font-src 'self' data: https:"), std::string::npos);
  EXPECT_NE(policy.find("connect-src 'self' https://*."), std::string::npos);
  EXPECT_FALSE(policy.ends_with(";"));

  const std::string body = text(response.body);
  EXPECT_NE(body.find("<style nonce=\"1\">"), std::string::npos);
  // Scripts are admitted by hash, so the script element must not receive a nonce attribute.
  EXPECT_EQ(body.find("<script nonce"), std::string::npos);
}

// With the operating system's entropy every response has its own nonce, the same in the
// header's style-src and in the page's <style> element.
TEST_F(ContentSchemeTest, FreshNoncePerResponseMatchingHeaderAndPage) {
  // The closing $ ties the match to the end of the policy, so exactly one decimal nonce may follow
  // the configured sources.
  const std::regex headerNonce("style-src 'self' 'unsafe-inline' 'nonce-([0-9]+)'$");
  const std::regex pageNonce("<style nonce=\"([0-9]+)\">");
  std::vector<std::string> nonces;
  for (int i = 0; i < 3; ++i) {
    // Calls the handler directly so that the system's random source takes the place of the
    // fixture's counter.
    const ContentResponse response = handleContentRequest(
        ContentRequest{url("/")}, assets::packagedAssets(), security, kContentRoot, entropy::systemSource());
    std::smatch inHeader;
    // std::smatch keeps iterators into the searched string, so policy and body have to be named
    // variables that live as long as the matches are read.
    const std::string policy = *response.header("Content-Security-Policy");
    ASSERT_TRUE(std::regex_search(policy, inHeader, headerNonce)) << policy;
    std::smatch inPage;
    const std::string body = text(response.body);
    ASSERT_TRUE(std::regex_search(body, inPage, pageNonce));
    EXPECT_EQ(inHeader[1].str(), inPage[1].str());
    nonces.push_back(inHeader[1].str());
  }
  EXPECT_NE(nonces[0], nonces[1]);
  EXPECT_NE(nonces[1], nonces[2]);
}

TEST_F(ContentSchemeTest, EveryStyleElementGetsItsOwnNonceInPageOrder) {
  const ContentResponse response = request(url("/"), testing::siteAssets());
  const std::string& policy = *response.header("Content-Security-Policy");
  EXPECT_TRUE(policy.ends_with("style-src 'self' 'unsafe-inline' 'nonce-1' 'nonce-2'")) << policy;
  EXPECT_NE(policy.find("script-src 'self' 'unsafe-inline' 'unsafe-eval' "
                        "'sha256-AvyuiL0SD1mVY3NNxR+V2uo+lhk6RMFrytWmRt6CrJQ='; "),
            std::string::npos)
      << policy;
  const std::string body = text(response.body);
  // Searching for each nonce together with its surroundings ties the number to its element: 1 to
  // the plain style, 2 to the upper-case one with a media attribute.
  const std::size_t first = body.find("<style nonce=\"1\">body");
  const std::size_t second = body.find("<STYLE nonce=\"2\" media=\"print\">");
  EXPECT_NE(first, std::string::npos) << body;
  EXPECT_NE(second, std::string::npos) << body;
  EXPECT_LT(first, second);
}

struct PathCase {
  std::string path;
  std::string mimeType;
  std::string bodyStart;  // the start of the served file
  // True in exactly the rows whose type is text/html; the other types must come without a policy
  // header.
  bool hasPolicy;
};

TEST_F(ContentSchemeTest, PathResolutionAndTypes) {
  // A path may omit the extension or the index file: /about finds about.html and /sub finds
  // sub/index.html, with or without a trailing slash. In /s%75b the escape decodes to u, so the
  // lookup happens after decoding.
  const std::vector<PathCase> cases = {
      {"/about", "text/html", "<!DOCTYPE html>\n<html><body><p>about page", true},
      {"/about.html", "text/html", "<!DOCTYPE html>\n<html><body><p>about page", true},
      {"/about/", "text/html", "<!DOCTYPE html>\n<html><body><p>about page", true},
      {"/sub", "text/html", "<!DOCTYPE html>\n<html><body><p>sub index", true},
      {"/sub/", "text/html", "<!DOCTYPE html>\n<html><body><p>sub index", true},
      {"/s%75b/index.html", "text/html", "<!DOCTYPE html>\n<html><body><p>sub index", true},
      {"/image.svg", "image/svg+xml", "<?xml", false},
      {"/style.css", "text/css", "body { margin: 0; }", false},
      {"/data.json", "application/json", "{\"ok\": true}", false},
      {"/notes.txt", "text/plain", "plain notes", false},
      // libmagic recognises the module syntax; a sniffed type other than text/plain wins.
      {"/app.mjs", "application/javascript", "export const answer", false},
      // A missing file falls back to the index page, whose bytes are sniffed as HTML.
      {"/missing.js", "text/html", "<!DOCTYPE html>\n<html>\n<head>", true},
      {"/missing.css", "text/html", "<!DOCTYPE html>\n<html>\n<head>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ContentResponse response = request(url(c.path), testing::siteAssets());
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(*response.header("Content-Type"), c.mimeType);
    EXPECT_EQ(response.header("Content-Security-Policy") != nullptr, c.hasPolicy);
    EXPECT_TRUE(text(response.body).starts_with(c.bodyStart)) << text(response.body);
  }
}

// A page without hashes or nonces still gets the policy, rewritten in directive order.
TEST_F(ContentSchemeTest, PolicyOfAPageWithoutHashesOrNonces) {
  // The doubled and the trailing semicolon produce empty directives, which must vanish. The rest
  // comes back sorted by name, so img-src moves ahead of script-src.
  security.contentSecurityPolicy = "default-src 'self'; script-src 'self';; img-src data: ;";
  const ContentResponse response = request(url("/about"), testing::siteAssets());
  EXPECT_EQ(*response.header("Content-Security-Policy"),
            "default-src 'self'; img-src data:; script-src 'self'");
}

TEST_F(ContentSchemeTest, MissingDirectivesAreCreatedWithSelf) {
  // Neither script-src nor style-src is configured, so both are created to hold the hash and the
  // nonces. They start from 'self' and do not inherit the 'none' of default-src.
  security.contentSecurityPolicy = "default-src 'none'";
  const ContentResponse response = request(url("/"), testing::siteAssets());
  EXPECT_EQ(*response.header("Content-Security-Policy"),
            "default-src 'none'; "
            "script-src 'self' 'sha256-AvyuiL0SD1mVY3NNxR+V2uo+lhk6RMFrytWmRt6CrJQ='; "
            "style-src 'self' 'nonce-1' 'nonce-2'");
}

TEST_F(ContentSchemeTest, ModificationDisabledKeepsPlaceholdersAndAddsNothing) {
  security.cspModificationDisabled = true;
  const ContentResponse response = request(url("/"));
  const std::string& policy = *response.header("Content-Security-Policy");
  EXPECT_EQ(policy.find("nonce-"), std::string::npos);
  EXPECT_EQ(policy.find("sha256-"), std::string::npos);
  // Header and body have to agree: as no nonce enters the policy, the page keeps its placeholders
  // as stored.
  EXPECT_NE(text(response.body).find(assets::kStyleNoncePlaceholder), std::string::npos);
}

TEST_F(ContentSchemeTest, NoPolicyConfiguredServesHtmlUnchanged) {
  // Without a policy a nonce has no counterpart in any header, so the body must equal the stored
  // page byte for byte, placeholders included.
  security.contentSecurityPolicy.reset();
  const ContentResponse response = request(url("/"));
  EXPECT_EQ(response.header("Content-Security-Policy"), nullptr);
  EXPECT_EQ(response.body, *assets::packagedAssets().get("/index.html"));
}

TEST_F(ContentSchemeTest, ConfiguredHeadersComeFirst) {
  security.responseHeaders = std::vector<config::HeaderPair>{{"X-One", "1"}, {"X-Two", "2"}};
  // The icon carries no policy header, which leaves the two configured names and two built-in ones
  // to compare.
  const ContentResponse response = request(url("/app-icon.png"));
  EXPECT_EQ(headerNames(response),
            (std::vector<std::string>{"X-One", "X-Two", "Access-Control-Allow-Origin", "Content-Type"}));
}

TEST_F(ContentSchemeTest, AllowOriginFollowsTheStartUrl) {
  const std::pair<std::string, std::string> cases[] = {
      {"pelmo-app://localhost/", "pelmo-app://localhost"},
      {"http://localhost:3000/", "http://localhost:3000"},
      {"https://app.example.org/start?x=1", "https://app.example.org"},
      {"data:text/html,hello", "null"},
      {"about:blank", "null"},
  };
  for (const auto& [startUrl, origin] : cases) {
    const ContentResponse response = handleContentRequest(
        ContentRequest{url("/")}, assets::packagedAssets(), security, startUrl, entropy);
    EXPECT_EQ(*response.header("Access-Control-Allow-Origin"), origin) << startUrl;
  }
}

TEST_F(ContentSchemeTest, TableWithoutIndexAnswers500) {
  // The message names the path after cleaning: outer slashes are gone, escapes are decoded and an
  // empty path reads index.html, so /a%20b/ is reported as "a b". A lone FF byte is not valid
  // UTF-8 and turns into U+FFFD, whose encoding is EF BF BD.
  const std::pair<std::string, std::string> cases[] = {
      {"/missing", "asset not found: missing"},
      {"/", "asset not found: index.html"},
      {"", "asset not found: index.html"},
      {"/a%20b/", "asset not found: a b"},
      {"/%FF", "asset not found: \xEF\xBF\xBD"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    const ContentResponse response = request(url(path), testing::noIndexAssets());
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(headerNames(response),
              (std::vector<std::string>{"Access-Control-Allow-Origin", "Content-Type"}));
    EXPECT_EQ(*response.header("Content-Type"), "text/plain");
    EXPECT_EQ(text(response.body), message);
  }
  // The absent index matters just for the fallback; a page that exists in the table is still
  // served.
  EXPECT_EQ(request(url("/about"), testing::noIndexAssets()).status, 200);
}

// Table entries are stored as brotli streams, so pages written by hand are compressed first. The
// vector is moved out of the result, not copied.
std::vector<std::uint8_t> compressed(std::string_view content) {
  return std::move(*assetpack::brotliCompress(content));
}

TEST_F(ContentSchemeTest, CorruptedStoredBytesCountAsMissing) {
  assets::AssetTable table;
  table.addOwned("/index.html", compressed("<!DOCTYPE html><p>index</p>"));
  std::vector<std::uint8_t> truncated = compressed("<!DOCTYPE html><p>page</p>");
  // Half a stream cannot be decoded to its end, so the entry must be passed over in favour of the
  // index page.
  truncated.resize(truncated.size() / 2);
  table.addOwned("/page.html", truncated);
  table.addOwned("/garbage.html", {0xff, 0xff, 0xff, 0xff});

  // /page has no entry of its own; it leads to the damaged /page.html and must end at the index
  // page as well.
  for (const char* path : {"/page.html", "/garbage.html", "/page"}) {
    const ContentResponse response = request(url(path), table);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(text(response.body), "<!DOCTYPE html><p>index</p>") << path;
  }

  // With the index itself undecodable there is nothing left to fall back to, and the answer equals
  // that of a table without one.
  assets::AssetTable broken;
  broken.addOwned("/index.html", {0x1b, 0x03, 0x00});
  const ContentResponse response = request(url("/"), broken);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(text(response.body), "asset not found: index.html");
}

TEST_F(ContentSchemeTest, EntropyFailureIsFatal) {
  testing::FailingEntropy failing;
  // The death test runs the call in a child process and matches its error output, so the abort
  // does not end the test run. A page is not served when its random bytes cannot be had.
  EXPECT_DEATH(handleContentRequest(ContentRequest{url("/")}, assets::packagedAssets(), security,
                                    kContentRoot, failing),
               "failed to get random bytes");
}

TEST(WindowStartUrl, JoinsRelativePathsToTheRoot) {
  // index.html, with or without a leading slash, and the empty path collapse to the root. An
  // absolute URL passes through unchanged.
  EXPECT_EQ(windowStartUrl("index.html"), "pelmo-app://localhost/");
  EXPECT_EQ(windowStartUrl("/index.html"), "pelmo-app://localhost/");
  EXPECT_EQ(windowStartUrl("about.html"), "pelmo-app://localhost/about.html");
  EXPECT_EQ(windowStartUrl(""), "pelmo-app://localhost/");
  EXPECT_EQ(windowStartUrl("https://app.example.org/"), "https://app.example.org/");
}

}  // namespace
}  // namespace pelmo::host
