#include <pelmo/config/app_settings.h>
#include <pelmo/config/build_settings.h>
#include <pelmo/config/inspector.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pelmo::config {
namespace {

// GoogleTest makes a new fixture object for each test, so each one starts from a freshly built
// configuration.
class AppConfigTest : public ::testing::Test {
 protected:
  // Must stay declared before settings, which is a reference into it; members are initialized in
  // declaration order.
  AppConfig config = buildAppConfig();
  const AppSettings& settings = config.settings;
};

TEST_F(AppConfigTest, TopLevelValues) {
  EXPECT_EQ(settings.productName, "Pelmo");
  // The project version, "1.0.0" as shipped, is the configuration's and the package's.
  EXPECT_EQ(settings.version, PELMO_VERSION);
  EXPECT_EQ(settings.identifier, "com.pelmo.app");
  EXPECT_FALSE(settings.globalPageApi);
  EXPECT_FALSE(settings.macosPrivateApi);
  EXPECT_FALSE(settings.trayIcon.has_value());
  // The development address and the packaged directory are two separate sources for the page
  // content, and both are kept in the settings.
  EXPECT_EQ(settings.developmentUrl, "http://localhost:3000/");
  EXPECT_EQ(settings.packagedContentDir, "../src");
  EXPECT_EQ(settings.bundleIcons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
}

TEST_F(AppConfigTest, OneMainWindowWithItsValues) {
  ASSERT_EQ(settings.windows.size(), 1u);
  const WindowSettings& w = settings.windows.front();
  // The lookup returns a pointer to the stored element itself, not to a copy, so it is valid only
  // as long as the windows vector is left unchanged. An unknown label gives null.
  EXPECT_EQ(settings.window("main"), &w);
  EXPECT_EQ(settings.window("other"), nullptr);
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Pelmo");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.minWidth, 900);
  EXPECT_EQ(w.minHeight, 600);
  EXPECT_FALSE(w.maxWidth || w.maxHeight || w.x || w.y);
  // Flags with the same expected value share one check, so a failure tells which group broke but
  // not which flag.
  EXPECT_TRUE(w.center && w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(w.fullscreen || w.maximized);
  EXPECT_TRUE(w.focus && w.focusable && w.visible && w.decorations && w.shadow);
  EXPECT_EQ(w.titleBarStyle, TitleBarStyle::Visible);
  EXPECT_FALSE(w.hiddenTitle || w.transparent);
  EXPECT_FALSE(w.alwaysOnTop || w.alwaysOnBottom || w.visibleOnAllWorkspaces || w.contentProtected ||
               w.skipTaskbar);
  EXPECT_FALSE(w.theme.has_value());
  EXPECT_TRUE(w.dragDropEnabled);
  EXPECT_FALSE(w.zoomHotkeysEnabled);
  EXPECT_FALSE(w.userAgent.has_value());
  EXPECT_TRUE(w.allowLinkPreview);
  EXPECT_TRUE(w.generalAutofillEnabled);
  EXPECT_FALSE(w.acceptFirstMouse || w.incognito || w.browserExtensionsEnabled || w.useHttpsScheme ||
               w.javascriptDisabled || w.disableInputAccessoryView);
  EXPECT_EQ(w.scrollBarStyle, ScrollBarStyle::Default);
  EXPECT_FALSE(w.devtools.has_value() || w.parent.has_value() || w.proxyUrl.has_value() ||
               w.backgroundColor.has_value() || w.dataDirectory.has_value() ||
               w.dataStoreIdentifier.has_value() || w.additionalBrowserArgs.has_value());
}

TEST_F(AppConfigTest, SecuritySettings) {
  const SecuritySettings& s = settings.security;
  EXPECT_FALSE(s.freezeObjectPrototype);
  EXPECT_FALSE(s.cspModificationDisabled);
  EXPECT_FALSE(s.localFileProtocol.enabled);
  EXPECT_TRUE(s.localFileProtocol.scope.empty());
  EXPECT_EQ(s.isolation, IsolationPattern::Direct);
  EXPECT_TRUE(s.capabilities.empty());
  EXPECT_FALSE(s.responseHeaders.has_value());
  ASSERT_TRUE(s.contentSecurityPolicy.has_value());
  // Built from the same two build settings, so this holds for any domain and origin; the tests
  // below check the wording of the policy.
  EXPECT_EQ(*s.contentSecurityPolicy, contentSecurityPolicyFor(buildSettings().productDomain, buildSettings().appOrigin));
  EXPECT_EQ(settings.webAppOrigin, buildSettings().appOrigin);
}

TEST(ContentSecurityPolicy, ExactTextForADomain) {
  // Both the wildcard and the bare domain are listed because a wildcard source in a policy matches
  // subdomains only. The localhost sources admit any port.
  EXPECT_EQ(contentSecurityPolicyFor("example.org"),
            "default-src 'self'; "
            "connect-src 'self' https://*.example.org https://example.org http://localhost:* "
            "https://localhost:*; "
            "script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
            "style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: https:; "
            "font-src 'self' data: https:;");
}

// The start page checks the web application from its own policy, so connect-src always
// admits the configured origin; an origin the product domain's sources admit changes nothing.
TEST(ContentSecurityPolicy, ConnectSrcAdmitsTheWebApplicationOrigin) {
  const std::string base = contentSecurityPolicyFor("example.org");
  struct Case {
    const char* origin;
    const char* added;  // nullptr: the policy text stays exactly as for the domain alone
  } cases[] = {
      {"https://app.example.org", nullptr},
      {"https://example.org/", nullptr},
      {"https://a.b.example.org", nullptr},
      {"http://localhost:8080/", nullptr},
      {"https://localhost", nullptr},
      {"", nullptr},
      {"pelmo-app://localhost/", nullptr},
      {"http://127.0.0.1:4000/", "http://127.0.0.1:4000"},
      {"https://app.example.org:8443", "https://app.example.org:8443"},
      {"http://app.example.org", "http://app.example.org"},
      {"https://ventas.other.net/caja?x=1", "https://ventas.other.net"},
      {"https://badexample.org", "https://badexample.org"},
  };
  for (const auto& c : cases) {
    const std::string policy = contentSecurityPolicyFor("example.org", c.origin);
    if (c.added == nullptr) {
      EXPECT_EQ(policy, base) << c.origin;
      continue;
    }
    // The expected text is the base policy with one source inserted, so this also proves that the
    // other directives stay untouched.
    std::string expected = base;
    const std::string tail = " https://localhost:*;";
    expected.insert(expected.find(tail) + tail.size() - 1, std::string(" ") + c.added);
    EXPECT_EQ(policy, expected) << c.origin;
  }
}

TEST_F(AppConfigTest, ServiceSections) {
  // The count makes an unexpected third section fail, whatever its name; the loop then shows that
  // an absent name, even an empty one, gives null.
  EXPECT_EQ(settings.services.size(), 2u);
  for (const char* absent : {"shell", "dialog", "notification", "process", ""}) {
    EXPECT_EQ(settings.serviceSection(absent), nullptr) << absent;
  }

  const nlohmann::json* deepLink = settings.serviceSection("deep-link");
  ASSERT_NE(deepLink, nullptr);
  // The compact dump compares the whole section at once, so an extra key at any level fails too.
  EXPECT_EQ(deepLink->dump(), R"({"desktop":{"schemes":["pelmo"]}})");

  const nlohmann::json* updater = settings.serviceSection("updater");
  ASSERT_NE(updater, nullptr);
  ASSERT_TRUE(updater->is_object());
  EXPECT_EQ(updater->size(), 2u);
  ASSERT_TRUE(updater->at("pubkey").is_string());
  // Compared with the build setting, not a literal, so a deployment's own key passes here.
  EXPECT_EQ(updater->at("pubkey").get<std::string>(), buildSettings().updatePubkey);
  // The placeholders in double braces are part of the configured value and are still unfilled at
  // this point. The explicit array makes the expected value a list holding one address.
  const nlohmann::json expectedEndpoints = nlohmann::json::array(
      {"https://" + std::string(buildSettings().updateHost) +
       "/api/v1/desktop/update/{{target}}/{{arch}}/{{current_version}}"});
  EXPECT_EQ(updater->at("endpoints"), expectedEndpoints);
  EXPECT_FALSE(updater->contains("windows"));
}

// The shipped build leaves the update key empty; a deployment key would change this.
TEST(BuildSettings, ShippedDefaults) {
  const BuildSettings& build = buildSettings();
  EXPECT_EQ(build.updatePubkey, "");
  EXPECT_EQ(build.appOrigin.substr(0, 8), "https://");
  EXPECT_EQ(build.publicWebsite.substr(0, 8), "https://");
  EXPECT_FALSE(build.productDomain.empty());
  EXPECT_FALSE(build.updateHost.empty());
  EXPECT_FALSE(build.supportLog);
  // Till mode is a deployment's: the shipped program prints and behaves as without it.
  EXPECT_FALSE(build.silentPrinting);
  EXPECT_FALSE(build.tillMode);
  EXPECT_EQ(build.receiptPrinter, "");
  EXPECT_EQ(build.pagePrinter, "");
  EXPECT_EQ(build.paperWidthMm, 80);
  EXPECT_EQ(build.tillExitKeys, "");
  EXPECT_EQ(build.storageQuotaBytes, 1024ull * 1024 * 1024);
}

TEST_F(AppConfigTest, TheWebApplicationsStorageQuotaIsTheDeploymentsValue) {
  EXPECT_EQ(settings.storage, (StorageSettings{buildSettings().storageQuotaBytes}));
}

TEST_F(AppConfigTest, PrintingAndTillModeAreOffAndTheInspectorOpensOnlyOutsideTillMode) {
  EXPECT_EQ(settings.printing, (PrintingSettings{false, "", "", 80}));
  EXPECT_EQ(settings.cashDrawer, (CashDrawerSettings{"", 2, 100, 500}));
  EXPECT_EQ(settings.till, (TillSettings{false, ""}));
  AppSettings changed = settings;
  WindowSettings window = settings.windows.at(0);
  EXPECT_FALSE(inspectorMayOpen(changed, window));
  window.devtools = true;
  EXPECT_FALSE(inspectorMayOpen(changed, window)) << "the window setting turns nothing on";
  changed.development.inspector = true;
  EXPECT_TRUE(inspectorMayOpen(changed, window));
  changed.till.enabled = true;
  EXPECT_FALSE(inspectorMayOpen(changed, window));
}

TEST_F(AppConfigTest, PackageIdentity) {
  EXPECT_EQ(config.package.name, "Pelmo");
  const PackageVersion& v = config.package.version;
  // The text is rebuilt from the three numbers, so 1, 0 and 0 give "1.0.0". A version with a
  // suffix or a leading zero would not survive this round trip.
  EXPECT_EQ(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch), PELMO_VERSION);
  EXPECT_EQ(config.package.versionText, settings.version);
  EXPECT_EQ(config.package.authors, "Pelmo");
  EXPECT_EQ(config.package.description, "Pelmo Desktop App");
  EXPECT_EQ(config.package.packageName, "pelmo-desktop");
}

TEST_F(AppConfigTest, DefaultWindowIconIsTheMarkOnTransparent) {
  const Icon& icon = config.defaultWindowIcon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // 32 by 32 pixels at four bytes each make 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Rows are stored top to bottom without padding. Pixel (16, 16) starts at (16 * 32 + 16) * 4 =
  // 2112, and its alpha is the byte at 2115.
  const auto pixel = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  // Corners lie outside the rounded square; the centre is opaque violet.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {2, 2}}) {
    EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
  }
  EXPECT_EQ(pixel(16, 16)[3], 255);
  // Along the diagonal the colour moves from #6366f1 towards #8b5cf6.
  const std::uint8_t* topLeft = pixel(4, 4);
  // (27, 27) mirrors (4, 4) in a 32-pixel square, since 31 - 4 = 27.
  const std::uint8_t* bottomRight = pixel(27, 27);
  // The samples lie a little inside the ends of the gradient, hence the tolerance of 8. Red moves
  // by 40, from 99 to 139, but blue only by 5, so the direction is checked on red.
  EXPECT_NEAR(topLeft[0], 0x63, 8);
  EXPECT_NEAR(topLeft[2], 0xf1, 8);
  EXPECT_NEAR(bottomRight[0], 0x8b, 8);
  EXPECT_NEAR(bottomRight[2], 0xf6, 8);
  EXPECT_LT(topLeft[0], bottomRight[0]);
  // The edge is antialiased: some pixels are partly covered.
  int partial = 0;
  // Starting at 3 and stepping by 4 visits only the alpha bytes; each comparison adds 0 or 1.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) partial += icon.rgba[i] > 0 && icon.rgba[i] < 255;
  EXPECT_GT(partial, 8);
}

TEST(AppConfig, IdenticalOnEveryBuild) {
  const AppConfig first = buildAppConfig();
  const AppConfig second = buildAppConfig();
  // Fails if a value ever depends on the time, on chance or on state left by an earlier build.
  EXPECT_EQ(first, second);
}

// The installed desktop entry declares the deep-link service's schemes to the desktop, so a
// pelmo: link starts the program; the two must not drift apart.
TEST_F(AppConfigTest, TheDesktopEntryHandlesExactlyTheDeepLinkSchemes) {
  std::ifstream entry(PELMO_SOURCE_DIR "/packaging/com.pelmo.app.desktop.in");
  ASSERT_TRUE(entry) << "packaging/com.pelmo.app.desktop.in is missing";
  std::string line;
  std::vector<std::string> handled;
  std::string exec;
  while (std::getline(entry, line)) {
    // A later Exec line replaces an earlier one, so the check at the end concerns the last in the
    // file.
    if (line.starts_with("Exec=")) exec = line;
    if (!line.starts_with("MimeType=")) continue;
    // Skips the 9 characters of "MimeType=". A closing semicolon yields no extra empty type,
    // because getline fails once nothing is left.
    std::stringstream types(line.substr(9));
    for (std::string type; std::getline(types, type, ';');) {
      // The prefix is 17 characters long, so x-scheme-handler/pelmo leaves pelmo. Other types are
      // ignored.
      if (type.starts_with("x-scheme-handler/")) handled.push_back(type.substr(17));
    }
  }
  const nlohmann::json* deepLink = settings.serviceSection("deep-link");
  ASSERT_NE(deepLink, nullptr);
  // Vector equality also rejects a scheme listed twice or in another order.
  EXPECT_EQ(handled, deepLink->at("desktop").at("schemes").get<std::vector<std::string>>());
  EXPECT_TRUE(exec.ends_with(" %u")) << "the link arrives as the program's argument: " << exec;
}

}  // namespace
}  // namespace pelmo::config
