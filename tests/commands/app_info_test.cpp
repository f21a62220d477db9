/*
 * Compares the dumped JSON text rather than parsed values, so the member order is checked too:
 * version, name, platform, arch.
 */
#include <pelmo/commands/app_info.h>

#include <gtest/gtest.h>

namespace pelmo::commands {
namespace {

TEST(AppInfo, IsTheCompactRecordInItsMemberOrderForEachTarget) {
  EXPECT_EQ(toJson(appInfoFor(config::kLinuxTarget)).dump(),
            R"({"version":")" PELMO_VERSION R"(","name":"pelmo-desktop","platform":"linux","arch":"x86_64"})");
  EXPECT_EQ(toJson(appInfoFor(config::kMacosTarget)).dump(),
            R"({"version":")" PELMO_VERSION R"(","name":"pelmo-desktop","platform":"macos","arch":"x86_64"})");
}

TEST(AppInfo, ThisBuildReportsItsOwnTarget) {
  // Unlike the fixed rows above, this expectation holds only for a Linux build.
  EXPECT_EQ(appInfoFor(config::currentTarget()).platform, "linux");
}

}  // namespace
}  // namespace pelmo::commands
