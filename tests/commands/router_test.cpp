#include <pelmo/commands/command_router.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pool_app.h"

namespace pelmo::commands {
namespace {

using namespace std::chrono_literals;
using testing::describe;
using testing::makePageCall;

// PELMO_VERSION is a string literal spliced between two raw strings, so the expected text follows
// the version being built.
constexpr const char* kLinuxInfo = R"(ok {"version":")" PELMO_VERSION R"(","name":"pelmo-desktop","platform":"linux","arch":"x86_64"})";

TEST(CommandRouter, NamesMatchExactly) {
  testing::ManualApp app;
  CommandRouter router;
  // Near misses in case, spacing, length and separators. The explicit length 13 keeps the NUL
  // after the 12 letters of the name, which a plain literal would lose.
  const std::vector<std::string> unknown = {
      "Get_app_info", "GET_APP_INFO", "get_app_info ", " get_app_info", "get_app_inf", "get_app_infoo",
      "print_receip", "Print_receipt", "open_external", "open_external_url\n", "", "get-app-info",
      std::string("get_app_info\0", 13), "plugin:get_app_info"};
  for (const auto& name : unknown) {
    auto call = makePageCall(app, name, host::Json::object());
    EXPECT_FALSE(router.route(call->invocation)) << '"' << name << '"';
    EXPECT_EQ(call->invocation.identifier, name) << "an unknown call is left as it came";
    EXPECT_EQ(*call->answers, 0);
  }
  // A refused call must leave no task behind either.
  EXPECT_TRUE(app.queued.empty());
}

// The reference lists exactly the commands the router knows.
TEST(CommandRouter, RoutesEachCommandOfTheReference) {
  testing::ManualApp app;
  CommandRouter router;
  std::vector<std::string> names;
  for (const auto& described : programCommands()) {
    names.push_back(described.identifier);
    auto call = makePageCall(app, described.identifier, host::Json::object());
    EXPECT_TRUE(router.route(call->invocation)) << described.identifier;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"get_app_info", "print_receipt", "open_external_url", "open_cash_drawer"}));
  app.runQueued();
}

TEST(CommandRouter, TakesTheCallAndDefersAllWorkToTheWorkerPool) {
  testing::ManualApp app;
  CommandRouter router;
  // Even the argument error is found in the task, not by the router.
  auto receipt = makePageCall(app, "print_receipt", host::Json::object());
  auto info = makePageCall(app, "get_app_info", host::Json::object());
  ASSERT_TRUE(router.route(receipt->invocation));
  ASSERT_TRUE(router.route(info->invocation));
  EXPECT_EQ(app.queued.size(), 2u);
  EXPECT_EQ(*receipt->answers, 0);
  EXPECT_EQ(*info->answers, 0);

  // Nothing else runs the queue, so a get on either future before this line would block forever.
  app.runQueued();
  EXPECT_EQ(describe(info->future.get()), kLinuxInfo);
  EXPECT_EQ(describe(receipt->future.get()),
            "error \"invalid args `htmlContent` for command `print_receipt`: command print_receipt missing required "
            "key htmlContent\"");
  EXPECT_EQ(*receipt->answers, 1);
  EXPECT_EQ(*info->answers, 1);
}

TEST(CommandRouter, TheCashDrawerWithoutSilentPrintingAnswersThatItIsNotAvailable) {
  testing::PoolApp app;
  CommandRouter router;
  auto call = makePageCall(app, "open_cash_drawer", host::Json::object());
  ASSERT_TRUE(router.route(call->invocation));
  EXPECT_EQ(describe(call->future.get()), "error \"the cash drawer is not available: silent printing is off\"");
}

TEST(CommandRouter, GetAppInfoIgnoresThePayload) {
  testing::PoolApp app;
  CommandRouter router;
  // An empty object, an unrelated key, JSON null and raw bytes must all give the same answer.
  for (host::Body payload : {host::Body(host::Json::object()), host::Body(host::Json::parse(R"({"x":[1,2]})")),
                             host::Body(host::Json(nullptr)), host::Body(host::Bytes{1, 2, 3})}) {
    auto call = makePageCall(app, "get_app_info", std::move(payload));
    ASSERT_TRUE(router.route(call->invocation));
    EXPECT_EQ(describe(call->future.get()), kLinuxInfo);
  }
}

TEST(CommandRouter, ReportsTheTargetItWasGiven) {
  testing::PoolApp app;
  // The platform in the answer comes from the settings, so it reads macos wherever the test runs.
  CommandRouter router(CommandSettings{&config::kMacosTarget, {}});
  auto call = makePageCall(app, "get_app_info", host::Json::object());
  ASSERT_TRUE(router.route(call->invocation));
  EXPECT_EQ(describe(call->future.get()),
            R"(ok {"version":")" PELMO_VERSION R"(","name":"pelmo-desktop","platform":"macos","arch":"x86_64"})");
}

TEST(CommandRouter, CallsInFlightSettleEachWithItsOwnAnswer) {
  testing::PoolApp app;
  CommandRouter router;
  std::vector<std::unique_ptr<testing::PageCall>> calls;
  // Odd calls succeed and even ones fail because url is a number, so an answer delivered to the
  // wrong call shows up as the wrong kind.
  for (int i = 0; i < 64; ++i) {
    calls.push_back(i % 2 ? makePageCall(app, "get_app_info", host::Json::object())
                          : makePageCall(app, "open_external_url", host::Json::parse(R"({"url":7})")));
    ASSERT_TRUE(router.route(calls.back()->invocation));
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The bounded wait turns a lost answer into a failure after 30 seconds, where get alone would
    // hang.
    ASSERT_EQ(calls[i]->future.wait_for(30s), std::future_status::ready);
    auto reply = calls[i]->future.get();
    if (i % 2) {
      EXPECT_EQ(describe(reply), kLinuxInfo);
    } else {
      EXPECT_FALSE(reply.ok);
      EXPECT_TRUE(std::get<host::Json>(reply.body).get<std::string>().starts_with(
          "invalid args `url` for command `open_external_url`: "));
    }
    EXPECT_EQ(*calls[i]->answers, 1);
  }
}

TEST(CommandRouter, ACallThatCannotReachTheStoppedPoolIsStillAnswered) {
  testing::PoolApp app;
  app.stopPool();
  CommandRouter router;
  auto call = makePageCall(app, "get_app_info", host::Json::object());
  // The router still takes the call, since the name is known; the failure to start reaches the
  // page as an error reply.
  ASSERT_TRUE(router.route(call->invocation));
  EXPECT_EQ(describe(call->future.get()),
            "error \"Command get_app_info could not be started: the application is exiting\"");
}

}  // namespace
}  // namespace pelmo::commands
