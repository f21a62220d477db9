// Which builds read --automation, --app-url, PELMO_DEVTOOLS, PELMO_DEV_GRANTS and PELMO_TRACE,
// and what they make of them.

#include <pelmo/config/app_settings.h>
#include <pelmo/config/development.h>
#include <pelmo/config/inspector.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelmo::config {
namespace {

BuildSettings withDevelopment(bool development) {
  BuildSettings build = buildSettings();
  build.development = development;
  return build;
}

TEST(DevelopmentMode, OnlyADevelopmentBuildReadsTheOptionAndTheVariable) {
  struct Case {
    bool development;
    std::vector<std::string> options;
    const char* devtools;  // nullptr: unset
    bool automation;
    bool inspector;
  };
  const Case cases[] = {
      {true, {"--automation"}, "1", true, true},
      {true, {}, nullptr, false, false},
      {true, {"--scenario=x", "--automation"}, nullptr, true, false},
      {true, {}, "1", false, true},
      // Only exactly "1" turns the inspector on; only the exact option turns automation on.
      {true, {"--automation=1", "--Automation", "-automation"}, "true", false, false},
      {true, {}, "", false, false},
      {true, {}, "01", false, false},
      {false, {"--automation"}, "1", false, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> read;
    auto environment = [&](const char* name) -> const char* {
      read.emplace_back(name);
      return std::string(name) == "PELMO_DEVTOOLS" ? c.devtools : nullptr;
    };
    auto mode = developmentMode(withDevelopment(c.development), c.options, environment).value();
    EXPECT_EQ(mode.developmentBuild, c.development);
    EXPECT_EQ(mode.automation, c.automation) << c.development << " " << ::testing::PrintToString(c.options);
    EXPECT_EQ(mode.inspector, c.inspector) << c.development << " " << (c.devtools ? c.devtools : "unset");
    EXPECT_EQ(webInspectorEnabled(withDevelopment(c.development), environment), c.inspector);
    // Outside a development build the environment is not even looked at.
    if (!c.development) EXPECT_TRUE(read.empty()) << ::testing::PrintToString(read);
  }
}

// A shipped build reads neither variable nor --app-url, whatever they hold: its environment is
// not even looked at, and it runs as it always does.
TEST(DevelopmentMode, AShippedBuildReadsNeitherTheGrantsFileNorTheTraceNorTheAddress) {
  std::vector<std::string> read;
  auto environment = [&](const char* name) -> const char* {
    read.emplace_back(name);
    return "1";
  };
  auto mode = developmentMode(withDevelopment(false), {"--app-url", "ftp://not-even-valid", "--app-url=x"}, environment);
  ASSERT_TRUE(mode.ok());
  EXPECT_EQ(*mode, DevelopmentMode{});
  EXPECT_TRUE(read.empty()) << ::testing::PrintToString(read);
  EXPECT_TRUE(optionsWithValues(false).empty());
  EXPECT_EQ(buildAppConfig(*mode), buildAppConfig());
}

TEST(DevelopmentMode, ADevelopmentBuildTakesTheGrantsFileAndTheTraceFromItsEnvironment) {
  struct Case {
    const char* grants;
    const char* trace;
    std::string grantsFile;
    bool traced;
  };
  const Case cases[] = {
      {"/home/dev/grants.json", "1", "/home/dev/grants.json", true},
      {nullptr, nullptr, "", false},
      {"", "true", "", false},
      {"grants.json", "0", "grants.json", false},
  };
  for (const auto& c : cases) {
    auto environment = [&](const char* name) -> const char* {
      if (std::string(name) == "PELMO_DEV_GRANTS") return c.grants;
      if (std::string(name) == "PELMO_TRACE") return c.trace;
      return nullptr;
    };
    auto mode = developmentMode(withDevelopment(true), {}, environment).value();
    EXPECT_EQ(mode.grantsFile, c.grantsFile);
    EXPECT_EQ(mode.trace, c.traced) << (c.trace ? c.trace : "unset");
  }
}

TEST(DevelopmentMode, TheAppUrlIsAnHttpAddressGivenOnceInEitherForm) {
  struct Case {
    std::vector<std::string> options;
    std::string appUrl;  // as parsed
    std::string error;   // empty: accepted
  };
  const Case cases[] = {
      {{"--app-url", "http://localhost:5173"}, "http://localhost:5173/", ""},
      {{"--app-url=https://APP.example.test/caja/?a=1"}, "https://app.example.test/caja/?a=1", ""},
      {{"--automation", "--app-url", "http://127.0.0.1:18760/"}, "http://127.0.0.1:18760/", ""},
      {{}, "", ""},
      {{"--app-url"}, "", "pelmo: --app-url needs the web application's address (for example --app-url http://localhost:5173)"},
      {{"--app-url", "localhost:5173"}, "",
       "pelmo: --app-url \"localhost:5173\": the web application's address must be an http or https URL"},
      {{"--app-url", "ftp://files.test/"}, "",
       "pelmo: --app-url \"ftp://files.test/\": the web application's address must be an http or https URL"},
      {{"--app-url", "no es una dirección"}, "",
       "pelmo: --app-url \"no es una dirección\": not a URL (for example --app-url http://localhost:5173)"},
      {{"--app-url", "http://dev:secreto@localhost:5173/"}, "",
       "pelmo: --app-url \"http://dev:secreto@localhost:5173/\": the web application's address may not carry a user name or password"},
      {{"--app-url=http://a.test/", "--app-url", "http://b.test/"}, "", "pelmo: --app-url is given more than once"},
  };
  for (const auto& c : cases) {
    auto mode = developmentMode(withDevelopment(true), c.options, [](const char*) -> const char* { return nullptr; });
    EXPECT_EQ(mode ? "" : mode.error(), c.error) << ::testing::PrintToString(c.options);
    if (mode) EXPECT_EQ(mode->appUrl, c.appUrl);
  }
  EXPECT_EQ(std::vector<std::string_view>(optionsWithValues(true).begin(), optionsWithValues(true).end()),
            std::vector<std::string_view>{"--app-url"});
}

// The address of --app-url is the web application of the run: the start page's target and the
// start page's connect-src.
TEST(DevelopmentMode, TheAppUrlIsTheWebApplicationOfTheRun) {
  DevelopmentMode mode;
  mode.developmentBuild = true;
  mode.appUrl = "http://127.0.0.1:18760/caja/";
  const AppSettings settings = buildAppConfig(mode).settings;
  EXPECT_EQ(settings.webAppOrigin, "http://127.0.0.1:18760/caja/");
  EXPECT_EQ(settings.development, mode);
  ASSERT_TRUE(settings.security.contentSecurityPolicy.has_value());
  EXPECT_NE(settings.security.contentSecurityPolicy->find(" http://127.0.0.1:18760;"), std::string::npos)
      << *settings.security.contentSecurityPolicy;
}

// Only a build that is not a development build refuses --automation, with one line.
TEST(DevelopmentMode, AShippedBuildRefusesAutomationWithOneLine) {
  EXPECT_EQ(automationRefusal(withDevelopment(false), {"--automation"}),
            "pelmo: --automation needs a development build of Pelmo (-DPELMO_DEVELOPMENT=ON); this is not one");
  EXPECT_EQ(automationRefusal(withDevelopment(false), {"--automation=1"}), std::nullopt);
  EXPECT_EQ(automationRefusal(withDevelopment(false), {}), std::nullopt);
  EXPECT_EQ(automationRefusal(withDevelopment(true), {"--automation"}), std::nullopt);
}

// The inspector opens where the start turned it on, for every window, and the window setting
// "devtools" turns nothing on.
TEST(DevelopmentMode, TheInspectorMayOpenOnlyWhereTheStartTurnedItOn) {
  AppSettings settings = buildAppConfig().settings;
  WindowSettings window = settings.windows.at(0);
  for (std::optional<bool> devtools : {std::optional<bool>{}, std::optional<bool>{true}, std::optional<bool>{false}}) {
    window.devtools = devtools;
    settings.development = {};
    EXPECT_FALSE(inspectorMayOpen(settings, window));
    settings.development = {.automation = true, .inspector = false};
    EXPECT_FALSE(inspectorMayOpen(settings, window));
    settings.development = {.automation = false, .inspector = true};
    EXPECT_TRUE(inspectorMayOpen(settings, window));
  }
  // The shipped configuration turns nothing on.
  EXPECT_EQ(buildAppConfig().settings.development, DevelopmentMode{});
}

// The build the tests run in is a shipped one.
TEST(DevelopmentMode, TheTestedBuildIsNotADevelopmentBuild) { EXPECT_FALSE(buildSettings().development); }

}  // namespace
}  // namespace pelmo::config
