// The start page in the real web view: its look, its connection check against a local
// server, the offline panel and the retry.

#include <pelmo/testhttp/server.h>

#include "host_test_support.h"

namespace pelmo::testing {
namespace {

// Judges the look by counting pixels of three colour ranges in parts of a snapshot, which
// tolerates small differences in rendering that an exact image comparison would not.
TEST(StartPage, DrawsTheVioletTileAndLightTextOnTheDarkBackground) {
  TestHostOptions options;
  options.assets = TestAssets::withStartPage(unreachableOrigin());
  TestHost host(std::move(options));
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  host.pump(1000ms);  // past the 0.6 s fade-in
  auto shot = host.snapshot();
  ASSERT_TRUE(shot.ok()) << shot.error();
  ASSERT_GE(shot->width, 1000);
  ASSERT_GE(shot->height, 600);
  const int all = shot->width * shot->height;
  // The lower bound of 6 keeps pure black out of the count, so a surface that was not drawn does
  // not pass as background.
  auto background = [](int r, int g, int b) { return r <= 14 && g <= 14 && b <= 14 && r >= 6 && g >= 6 && b >= 6; };
  // The tile's gradient runs from #6366f1 to #8b5cf6.
  auto violet = [](int r, int g, int b) { return r >= 85 && r <= 150 && g >= 80 && g <= 115 && b >= 225; };
  auto light = [](int r, int g, int b) { return r >= 200 && g >= 200 && b >= 220; };
  EXPECT_GT(shot->count(0, 0, shot->width, shot->height, background), all / 2);
  // The tile is 120 × 120 px, centred horizontally above the texts.
  const int centreX = shot->width / 2;
  // The strip is as wide as the tile: at width 1000 it covers x from 440 to 560. The full tile has
  // 120 × 120 = 14400 pixels, so 8000 leaves room for parts that are not violet.
  EXPECT_GT(shot->count(centreX - 60, 0, 120, shot->height, violet), 8000);
  // Ends 20 px left of the tile's edge, so a tile shifted to the left would show up here.
  EXPECT_LT(shot->count(0, 0, centreX - 80, shot->height, violet), 50);
  EXPECT_GT(shot->count(centreX - 150, 0, 300, shot->height, light), 300);
}

TEST(StartPage, ShowsTheOfflinePanelWhenTheOriginIsUnreachableAndRetriesOnTheButton) {
  TestHostOptions options;
  options.assets = TestAssets::withStartPage(unreachableOrigin());
  TestHost host(std::move(options));
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  const auto loaded = std::chrono::steady_clock::now();
  EXPECT_EQ(textOf(host, "#status"), "Conectando...");
  // Waits longer than the 8 s abort, so a panel that appears only then is still found and fails
  // the 6 s bound below with a measured time.
  ASSERT_TRUE(host.waitUntil([&] { return isVisible(host, "#offline"); }, 9s));
  const auto shown = std::chrono::steady_clock::now() - loaded;
  EXPECT_GE(shown, 1300ms);
  EXPECT_LT(shown, 6000ms);  // well before the 8 s abort
  EXPECT_EQ(textOf(host, "#status"), "");
  EXPECT_FALSE(isVisible(host, "#loader"));
  EXPECT_EQ(textOf(host, "#offline h3"), "Sin conexion a internet");
  EXPECT_EQ(textOf(host, ".retry-btn"), "Reintentar");

  // Click and reading share one script, so the state is taken before a failed retry can bring the
  // panel back.
  auto status = host.evaluate(
      "document.querySelector('.retry-btn').click();"
      "return [document.getElementById('status').textContent,"
      "        getComputedStyle(document.getElementById('offline')).display];");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, Json::parse(R"(["Conectando...", "none"])"));
  // The panel was just seen hidden, so its return means that the second check failed too.
  EXPECT_TRUE(host.waitUntil([&] { return isVisible(host, "#offline"); }, 9s));
}

TEST(StartPage, WithTheOriginReachableSaysSoAndNavigatesThere) {
  testhttp::Server server;
  server.route("/", testhttp::Response::text(200, "<!DOCTYPE html><title>Pelmo web</title><p>ventas</p>", "text/html"));
  const std::string origin = "http://localhost:" + std::to_string(server.port()) + "/";
  TestHostOptions options;
  options.assets = TestAssets::withStartPage(origin);
  TestHost host(std::move(options));
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  ASSERT_TRUE(host.waitUntil([&] { return textOf(host, "#status") == "Cargando aplicacion..."; }, 9s));
  EXPECT_FALSE(isVisible(host, "#offline"));
  // The start page is load 1 and the origin load 2, hence index 1 in the list of finished
  // addresses.
  ASSERT_TRUE(host.waitForLoad(2, 5s));
  EXPECT_EQ(host.finishedUris().at(1), origin);
  EXPECT_EQ(host.evaluate("return document.title;").value(), "Pelmo web");
  const auto requests = server.requests();
  // The connection check and the page itself make two; the view may request more, so the count is
  // a minimum.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.front().method, "HEAD");
}

}  // namespace
}  // namespace pelmo::testing
