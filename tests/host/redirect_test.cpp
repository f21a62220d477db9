// The program's setup step in the real host: two seconds after start the window "main" goes
// to __PRODUCTION_URL__, or to the public website when the page has no such global.

#include <pelmo/program/run.h>
#include <pelmo/testhttp/server.h>

#include "host_test_support.h"

namespace pelmo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A web-application origin whose HEAD answers late, so the start page's own check is still
// waiting when the redirect comes.
void routeSlowCheck(testhttp::Server& server) {
  server.route("/", [](const testhttp::Request& request) {
    auto response = testhttp::Response::text(200, "<!DOCTYPE html><title>app</title>", "text/html");
    if (request.method == "HEAD") response.delay = 6000ms;
    return response;
  });
}

TEST(Redirect, TwoSecondsAfterStartTheWindowIsAtTheProductionUrl) {
  testhttp::Server server;
  routeSlowCheck(server);
  const std::string origin = "http://localhost:" + std::to_string(server.port()) + "/";
  Clock::time_point ready;
  TestHostOptions options;
  options.assets = TestAssets::withStartPage(origin);
  options.configure = [](host::HostBuilder& builder) { builder.setSetup(program::makeSetupStep("https://public.invalid/")); };
  options.ready = [&](host::App&) { ready = Clock::now(); };
  TestHost host(std::move(options));
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad(2, 8s));
  EXPECT_GE(Clock::now() - ready, 1900ms);
  EXPECT_EQ(host.finishedUris().at(1), origin);
  EXPECT_EQ(host.evaluate("return document.title;").value(), "app");
}

TEST(Redirect, APageWithoutTheGlobalIsSentToThePublicWebsite) {
  testhttp::Server server;
  server.route("/public", testhttp::Response::text(200, "<!DOCTYPE html><title>public</title>", "text/html"));
  const std::string website = server.baseUrl() + "/public";
  auto assets = std::make_shared<TestAssets>();
  assets->addHtml("/index.html", "<!DOCTYPE html><title>no global</title>");
  TestHostOptions options;
  options.assets = assets;
  options.configure = [&](host::HostBuilder& builder) { builder.setSetup(program::makeSetupStep(website)); };
  TestHost host(std::move(options));
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad(2, 8s));
  EXPECT_EQ(host.finishedUris().at(1), website);
  EXPECT_EQ(host.evaluate("return document.title;").value(), "public");
}

// The start page leads the window to the web application before the redirect comes (as on a
// loaded machine whose redirect thread wakes late): the web application stays, and is not sent
// to the public website for lacking the start page's global. Whichever comes first, the window
// ends on the web application without ever asking for the public website.
TEST(Redirect, AWebApplicationTheWindowReachedFirstIsLeftThere) {
  testhttp::Server server;
  server.route("/app", testhttp::Response::text(200, "<!DOCTYPE html><title>app</title>", "text/html"));
  server.route("/public", testhttp::Response::text(200, "<!DOCTYPE html><title>public</title>", "text/html"));
  const std::string app = server.baseUrl() + "/app";
  auto assets = std::make_shared<TestAssets>();
  assets->addHtml("/index.html", "<!DOCTYPE html><title>start</title><script>window.__PRODUCTION_URL__ = '" + app +
                                     "'; window.location.href = window.__PRODUCTION_URL__;</script>");
  Clock::time_point ready;
  TestHostOptions options;
  options.assets = assets;
  options.configure = [&](host::HostBuilder& builder) {
    builder.setSetup(program::makeSetupStep(server.baseUrl() + "/public"));
  };
  options.ready = [&](host::App&) { ready = Clock::now(); };
  TestHost host(std::move(options));
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad(2, 8s));
  EXPECT_EQ(host.finishedUris().at(1), app);
  // The redirect's two seconds, and a second for what it would start.
  host.pump(std::max<std::chrono::milliseconds>(
      std::chrono::duration_cast<std::chrono::milliseconds>(ready + 3s - Clock::now()), 0ms));
  EXPECT_EQ(host.evaluate("return document.title;").value(), "app");
  for (const auto& request : server.requests()) EXPECT_NE(request.path, "/public");
}

TEST(Redirect, ClosingTheWindowBeforeTheRedirectIsNoError) {
  TestHostOptions options;
  options.assets = TestAssets::withStartPage(unreachableOrigin());
  options.configure = [](host::HostBuilder& builder) { builder.setSetup(program::makeSetupStep("https://public.invalid/")); };
  TestHost host(std::move(options));
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  auto webview = host.app().webview("main");
  host.app().window("main")->close();
  EXPECT_EQ(host.waitForExit(), 0);  // the last window closed: the exit path, code 0
  EXPECT_FALSE(webview->alive());
  // The redirect thread wakes with the window gone; its request is refused and dropped.
  std::this_thread::sleep_for(2200ms);
  EXPECT_FALSE(webview->evaluateScript("1"));
}

}  // namespace
}  // namespace pelmo::testing
