// The policy built with a sample deployment declaration compiled in the way the shipped one is.

#include <gtest/gtest.h>

#include <pelmo/config/access_policy.h>

namespace {

using pelmo::config::Origin;

TEST(DeploymentGrants, AreAddedToTheShippedTable) {
  auto policy = pelmo::config::buildAccessPolicy();
  ASSERT_TRUE(policy) << policy.error();
  // 119 shipped identifiers plus get_app_info; dialog|message gains a second grant.
  EXPECT_EQ(policy->allowed().size(), 120u);
  EXPECT_EQ(policy->allowed().at("plugin:dialog|message").size(), 2u);
  EXPECT_TRUE(policy->definesProgramCommands());

  const Origin app = Origin::remote("https://app.example.test/ventas");
  EXPECT_EQ(policy->resolve("plugin:dialog|message", "main", "main", app).size(), 1u);
  EXPECT_EQ(policy->resolve("get_app_info", "main", "main", app).size(), 1u);
  EXPECT_EQ(policy->resolve("get_app_info", "main", "main", Origin::local()).size(), 1u);
  EXPECT_TRUE(policy->resolve("get_app_info", "main", "main", Origin::remote("https://other.test/")).empty());
  // Window glob and web-view glob of the notify grant.
  EXPECT_EQ(policy->resolve("plugin:notification|notify", "pop-up", "x", Origin::local()).size(), 1u);
  EXPECT_EQ(policy->resolve("plugin:notification|notify", "x", "panel", Origin::local()).size(), 1u);
  // The denied local entry removes the shipped grant of dialog|open for local pages.
  EXPECT_TRUE(policy->resolve("plugin:dialog|open", "main", "main", Origin::local()).empty());
}

TEST(DeploymentGrants, ProgramCommandEntriesNeedAGrantFromLocalPagesToo) {
  auto policy = pelmo::config::buildAccessPolicy();
  ASSERT_TRUE(policy) << policy.error();
  EXPECT_TRUE(pelmo::config::admit(*policy, "get_app_info", "main", "main", Origin::local()).admitted);
  EXPECT_FALSE(pelmo::config::admit(*policy, "print_receipt", "main", "main", Origin::local()).admitted);
}

}  // namespace
