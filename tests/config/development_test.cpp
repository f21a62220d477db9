// Which builds read --automation and PELMO_DEVTOOLS, and what they make of them.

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
    auto mode = developmentMode(withDevelopment(c.development), c.options, environment);
    EXPECT_EQ(mode.automation, c.automation) << c.development << " " << ::testing::PrintToString(c.options);
    EXPECT_EQ(mode.inspector, c.inspector) << c.development << " " << (c.devtools ? c.devtools : "unset");
    EXPECT_EQ(webInspectorEnabled(withDevelopment(c.development), environment), c.inspector);
    // Outside a development build the environment is not even looked at.
    if (!c.development) EXPECT_TRUE(read.empty()) << ::testing::PrintToString(read);
  }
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
