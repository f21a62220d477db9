// Which builds read --automation and PELMO_DEVTOOLS, and what they make of them.

#include <pelmo/config/development.h>

#include <gtest/gtest.h>

#include <map>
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

// The build the tests run in is a shipped one.
TEST(DevelopmentMode, TheTestedBuildIsNotADevelopmentBuild) { EXPECT_FALSE(buildSettings().development); }

}  // namespace
}  // namespace pelmo::config
