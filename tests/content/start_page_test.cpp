// The packaged files as the build produced them: the start page's structure, texts and script,
// and the icon's PNG header.
#include <pelmo/assetpack/assetpack.h>
#include <pelmo/assets/nonce_placeholders.h>
#include <pelmo/assets/packaged.h>
#include <pelmo/config/build_settings.h>

#include <gtest/gtest.h>

#include <pelmo/host/content_scheme.h>
#include <pelmo/host/start_page.h>

#include <regex>

#include "test_support.h"

namespace pelmo::assets {
namespace {

class StartPageTest : public ::testing::Test {
 protected:
  // GTest constructs a new fixture for each test, so every TEST_F reads the packed page afresh and
  // works on its own copy of the text.
  std::string page = testing::text(*packagedAssets().get("/index.html"));

  bool contains(std::string_view needle) const { return page.find(needle) != std::string::npos; }
  std::size_t count(std::string_view needle) const {
    std::size_t n = 0;
    // The search resumes one character after the start of a match, not after its end, so
    // overlapping matches count too: "aa" occurs twice in "aaa".
    for (std::size_t at = page.find(needle); at != std::string::npos; at = page.find(needle, at + 1)) ++n;
    return n;
  }
};

TEST(PackagedAssets, HoldsThePageAndTheIcon) {
  // The vectors are compared element by element, so an extra packaged file or another key order
  // fails here as well as a missing file.
  EXPECT_EQ(packagedAssets().keys(), (std::vector<std::string>{"/app-icon.png", "/index.html"}));
  EXPECT_TRUE(packagedAssets().hashes("/app-icon.png").empty());
}

TEST_F(StartPageTest, DocumentAndSplashStructureInOrder) {
  const char* inOrder[] = {
      "<html lang=\"es\">",
      "<meta charset=\"UTF-8\">",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">",
      "<title>Pelmo</title>",
      "<div class=\"splash\">",
      "<div class=\"logo\">PM</div>",
      "<div class=\"app-name\">Pelmo</div>",
      "<div class=\"app-subtitle\">Sistema de Ventas</div>",
      "<div class=\"loader\" id=\"loader\"></div>",
      "<div class=\"status\" id=\"status\">Conectando...</div>",
      "<div class=\"offline-message\" id=\"offline\">",
      "<h3>Sin conexion a internet</h3>",
      "<p>Pelmo necesita conexion a internet para funcionar. Verifica tu conexion e intenta de nuevo.</p>",
      "<button class=\"retry-btn\" id=\"retry\">Reintentar</button>",
      "<script>",
      "</script>\n</body>",
  };
  std::size_t at = 0;
  for (const char* piece : inOrder) {
    const std::size_t found = page.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece;
    // Moving past the start of the match makes the next piece begin strictly later, whatever
    // markup lies between. The ASSERT above must end the test on a miss, because npos + 1 wraps to
    // 0 and the search would restart at the top of the page.
    at = found + 1;
  }
}

TEST_F(StartPageTest, OneNoncedStyleAndOneHashedScriptWithoutInlineHandlers) {
  // The needle has no closing bracket, so a tag with attributes is counted too; the same goes for
  // the script count below.
  EXPECT_EQ(count("<style"), 1u);
  EXPECT_TRUE(contains("<style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\">"));
  EXPECT_EQ(count("<script"), 1u);
  // The script is admitted by its hash rather than by a nonce, so the page carries a placeholder
  // for the style only.
  EXPECT_FALSE(contains(kScriptNoncePlaceholder));
  // This scans the whole page, not just the tags. Script text such as " online = true" would match
  // as well, so names beginning with "on" cannot be assigned after a space in the page's script.
  EXPECT_FALSE(std::regex_search(page, std::regex("\\son[a-z]+\\s*=", std::regex::icase)));

  // 8 is the length of "<script>". The search is for the bare tag, so the script element has to
  // stay without attributes.
  const std::size_t open = page.find("<script>") + 8;
  const std::size_t close = page.find("</script>");
  const auto hashes = packagedAssets().hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].kind, CspHashKind::Script);
  // A CSP hash covers the exact bytes between the tags, leading and trailing newlines included, so
  // the slice is hashed untrimmed.
  EXPECT_EQ(hashes[0].text, assetpack::cspSha256(page.substr(open, close - open)));
}

TEST_F(StartPageTest, ScriptPublishesTheOriginAndConnects) {
  // The address is filled in as the page is served (content_scheme_test.cpp), outside the
  // hashed script.
  EXPECT_TRUE(contains("<meta name=\"pelmo-web-application\" content=\"" + std::string(host::kWebApplicationPlaceholder) +
                       "\">"));
  EXPECT_TRUE(contains("const PRODUCTION_URL = document.querySelector('meta[name=\"pelmo-web-application\"]').content;"));
  EXPECT_TRUE(contains("window.__PRODUCTION_URL__ = PRODUCTION_URL;"));
  EXPECT_TRUE(contains("async function tryConnect()"));
  EXPECT_TRUE(contains("new AbortController()"));
  EXPECT_TRUE(contains("setTimeout(() => controller.abort(), 8000)"));
  EXPECT_TRUE(contains("method: 'HEAD'"));
  EXPECT_TRUE(contains("mode: 'no-cors'"));
  EXPECT_TRUE(contains("signal: controller.signal"));
  EXPECT_TRUE(contains("'Cargando aplicacion...'"));
  EXPECT_TRUE(contains("window.location.href = returnUrl;\n        }, 500);"));
  EXPECT_TRUE(contains("document.getElementById('retry').addEventListener('click', tryConnect);"));
  EXPECT_TRUE(contains("setTimeout(tryConnect, 1500);"));
  EXPECT_TRUE(contains("if (offlineAtStart) {\n      showOffline();"));
  EXPECT_FALSE(contains("@PELMO_"));
}

TEST_F(StartPageTest, LookValues) {
  // Each declaration may match anywhere in the page; the selector it belongs to is not checked.
  for (const char* rule :
       {"background: #0a0a0a;", "animation: fadeIn 0.6s ease;", "transform: translateY(10px);",
        "border-radius: 28px;", "background: linear-gradient(135deg, #6366f1, #8b5cf6);",
        "letter-spacing: -2px;", "box-shadow: 0 20px 60px rgba(99, 102, 241, 0.3);",
        "background: linear-gradient(135deg, #fff, #a5b4fc);", "color: #6b7280;",
        "animation: loading 1.5s ease-in-out infinite;", "color: #4b5563;",
        "border: 1px solid #374151;", "max-width: 380px;", "color: #f59e0b;", "color: #9ca3af;",
        "padding: 8px 20px;", "background: #4f46e5;", "transition: background 0.2s;",
        "cursor: pointer;"}) {
    EXPECT_TRUE(contains(rule)) << rule;
  }
}

TEST(StartPageAddress, TheOfflineStateCarriesOnlyAnAddressOfTheWebApplication) {
  const std::string_view origin = "https://app.example.org";
  // A failed address is normalised before it is compared and carried: the host becomes lower-case
  // and the default port 443 is dropped. It is then percent-encoded as a query value, so a space
  // first becomes %20 and its percent sign then becomes %25, which gives "a%2520b".
  struct Case {
    const char* failed;
    const char* address;
  } cases[] = {
      {"https://app.example.org/caja?venta=12#total",
       "pelmo-app://localhost/?offline=1&from=https%3A%2F%2Fapp.example.org%2Fcaja%3Fventa%3D12%23total"},
      {"https://app.example.org:443/", "pelmo-app://localhost/?offline=1&from=https%3A%2F%2Fapp.example.org%2F"},
      {"https://APP.example.org/a b", "pelmo-app://localhost/?offline=1&from=https%3A%2F%2Fapp.example.org%2Fa%2520b"},
      // Another origin, scheme or port, or no address: the retry leads to the origin.
      {"https://other.example.org/caja", "pelmo-app://localhost/?offline=1"},
      {"http://app.example.org/caja", "pelmo-app://localhost/?offline=1"},
      {"https://app.example.org:8443/caja", "pelmo-app://localhost/?offline=1"},
      {"javascript:alert(1)", "pelmo-app://localhost/?offline=1"},
      {"pelmo-app://localhost/", "pelmo-app://localhost/?offline=1"},
      {"", "pelmo-app://localhost/?offline=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::offlineStartPageUrl(c.failed, origin), c.address) << c.failed;
  // Here the second argument ends in a slash, while the origin used above has none; both forms are
  // accepted.
  EXPECT_TRUE(host::isWebApplicationAddress("http://127.0.0.1:4000/x", "http://127.0.0.1:4000/"));
  EXPECT_FALSE(host::isWebApplicationAddress("http://127.0.0.1:4001/x", "http://127.0.0.1:4000/"));
  // Identical addresses are still refused when the scheme is ftp, so equal origins alone are not
  // enough.
  EXPECT_FALSE(host::isWebApplicationAddress("ftp://app.example.org/", "ftp://app.example.org/"));
}

TEST(StartPageAddress, TheStartPageIsTheContentRootOrItsIndexWithAnyQuery) {
  for (const char* yes : {"pelmo-app://localhost/", "pelmo-app://localhost/?offline=1&from=x",
                          "pelmo-app://localhost/index.html", "pelmo-app://localhost/#top"}) {
    EXPECT_TRUE(host::isStartPage(yes)) << yes;
  }
  // "localhostx" guards against comparing the host as a mere prefix, and the https row shows that
  // the scheme counts too.
  for (const char* no : {"pelmo-app://localhost/other.html", "https://localhost/", "pelmo-app://localhostx/", ""}) {
    EXPECT_FALSE(host::isStartPage(no)) << no;
  }
}

TEST(AppIcon, Png1024Rgba8NonInterlaced) {
  const auto icon = packagedAssets().get("/app-icon.png");
  ASSERT_TRUE(icon.has_value());
  // 33 bytes are the 8-byte signature plus the whole IHDR chunk: 4 for length, 4 for type, 13 for
  // data and 4 for the CRC. This must stay an ASSERT, since the fixed offsets below, up to 28,
  // rely on it.
  ASSERT_GT(icon->size(), 33u);
  const auto& b = *icon;
  EXPECT_EQ(testing::text(std::span(b).first(8)), "\x89PNG\r\n\x1a\n");
  // The chunk type follows the signature (bytes 0 to 7) and the chunk length (bytes 8 to 11).
  EXPECT_EQ(testing::text(std::span(b).subspan(12, 4)), "IHDR");
  // PNG stores integers with the high byte first: 1024 is 00 00 04 00, and 4 << 8 gives 1024. The
  // top byte is widened to unsigned before its shift, because a promoted int could overflow at 24
  // bits.
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
  };
  EXPECT_EQ(be32(16), 1024u);  // width
  EXPECT_EQ(be32(20), 1024u);  // height
  EXPECT_EQ(b[24], 8);         // bits per channel
  EXPECT_EQ(b[25], 6);         // colour type RGBA
  EXPECT_EQ(b[28], 0);         // not interlaced
}

}  // namespace
}  // namespace pelmo::assets
