/*
 * Follows one sink from before it is installed, through its time filtering at Info, to after its
 * removal, with every kept message checked at the end.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <pelmo/support/log.h>

namespace pelmo::log {
namespace {

TEST(Log, WritesNothingUntilASinkIsInstalledThenOnlyFromItsLevelUp) {
  EXPECT_FALSE(enabled(Level::Error));
  write(Level::Error, "dropped");

  std::vector<std::pair<Level, std::string>> kept;
  setSink([&kept](Level level, std::string_view message) { kept.emplace_back(level, std::string(message)); },
          Level::Info);
  EXPECT_FALSE(enabled(Level::Debug));
  EXPECT_TRUE(enabled(Level::Info));
  debug("too detailed");
  info("started");
  error("failed");
  // Off counts as disabled even with a sink in place, so writing at that level adds nothing to
  // kept.
  EXPECT_FALSE(enabled(Level::Off));
  write(Level::Off, "never");

  // The sink refers to the local vector, so it must be gone before this function returns.
  removeSink();
  warning("after removal");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], std::make_pair(Level::Info, std::string("started")));
  EXPECT_EQ(kept[1], std::make_pair(Level::Error, std::string("failed")));
  EXPECT_FALSE(enabled(Level::Error));
}

}  // namespace
}  // namespace pelmo::log
