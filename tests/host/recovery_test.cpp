// No dead ends for the person at the till: the web application unreachable at start, its server
// gone while a page is shown, a certificate that is not trusted, a killed web process, a page
// whose process dies again and again, an unresponsive page, and the keys that move the page.

#include <atomic>
#include <cstdlib>
#include <optional>

#include <pelmo/program/run.h>
#include <pelmo/testhttp/server.h>
#include <pelmo/url/url.h>

#include "host_test_support.h"

namespace pelmo::testing {
namespace {

constexpr std::string_view kOfflinePrefix = "pelmo-app://localhost/?offline=1";

testhttp::Response page(const std::string& title, const std::string& body = "") {
  return testhttp::Response::text(200, "<!DOCTYPE html><title>" + title + "</title><p>" + title + "</p>" + body,
                                  "text/html");
}

std::string offlineAddress(const std::string& failed) {
  return std::string(kOfflinePrefix) + "&from=" + url::percentEncode(failed, url::EncodeSet::Component);
}

// The document itself must be the offline start page: the web view names an address it is
// still loading, and the start page it replaces shows the same panel after its own failed check.
bool showsOfflineState(TestHost& host) {
  auto here = host.evaluate("return location.href;", 1s);
  return host.uri().starts_with(kOfflinePrefix) && here.ok() && here->is_string() &&
         here->get<std::string>().starts_with(kOfflinePrefix) && isVisible(host, "#offline", 1s);
}

std::string title(TestHost& host) {
  auto text = host.evaluate("return document.title;", 1s);
  return text.ok() && text->is_string() ? text->get<std::string>() : std::string();
}

// Short evaluations: one sent while its page is being replaced may never come back.
bool isNewDocument(TestHost& host) {
  auto fresh = host.evaluate("return window.__before === undefined;", 1s);
  return fresh.ok() && *fresh == true;
}

bool shows(TestHost& host, const std::string& expectedTitle, const std::string& address) {
  return host.uri() == address && title(host) == expectedTitle;
}

TEST(Recovery, TheServerDownAtStartShowsTheOfflinePanelAfterTheRedirectAndTheRetryGoesBack) {
  LogCapture records;
  const std::uint16_t port = testhttp::closedPort();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto options = webApplicationOptions(origin);
  options.configure = [](host::HostBuilder& builder) { builder.setSetup(program::makeSetupStep("https://public.invalid/")); };
  TestHost host(std::move(options));
  ASSERT_TRUE(host.started()) << host.error();
  // The redirect takes the window to the origin; its load fails and the start page takes its
  // place in its offline state, instead of the engine's error page.
  ASSERT_TRUE(host.waitUntil([&] { return showsOfflineState(host); }, 15s)) << host.uri();
  EXPECT_EQ(host.uri(), offlineAddress(origin));
  EXPECT_EQ(textOf(host, "#offline h3"), "Sin conexion a internet");
  EXPECT_EQ(textOf(host, "#offline p"),
            "Pelmo necesita conexion a internet para funcionar. Verifica tu conexion e intenta de nuevo.");
  EXPECT_EQ(textOf(host, ".retry-btn"), "Reintentar");
  EXPECT_EQ(textOf(host, "#status"), "");
  EXPECT_FALSE(isVisible(host, "#loader"));
  EXPECT_EQ(records.count("load failed: " + origin + " ("), 1) << records.all();

  // The panel (#1f2937) with its amber heading (#f59e0b), centred under the tile, once the page
  // has been painted past its fade-in.
  auto panel = [](int r, int g, int b) { return r >= 27 && r <= 35 && g >= 37 && g <= 45 && b >= 51 && b <= 59; };
  auto amber = [](int r, int g, int b) { return r >= 220 && g >= 130 && g <= 180 && b <= 60; };
  Result<Snapshot> shot = fail("no snapshot taken");
  auto drawn = [&] {
    shot = host.snapshot(2s);
    if (!shot.ok()) return false;
    const int centreX = shot->width / 2;
    return shot->count(centreX - 190, 0, 380, shot->height, panel) > 15000 &&
           shot->count(centreX - 190, 0, 380, shot->height, amber) > 40;
  };
  const bool painted = host.waitUntil(drawn, 10s);
  ASSERT_TRUE(shot.ok()) << shot.error();
  if (const char* directory = std::getenv("PELMO_TEST_SNAPSHOTS")) shot->writePng(std::string(directory) + "/offline-panel.png");
  EXPECT_TRUE(painted);
  EXPECT_LT(shot->count(0, 0, shot->width / 2 - 200, shot->height, panel), 50);

  // Nothing retries by itself; the server back and "Reintentar" lead to the address that failed.
  testhttp::Server server(std::nullopt, port);
  server.route("/", page("app"));
  host.pump(300ms);
  EXPECT_TRUE(server.requests().empty());
  ASSERT_TRUE(host.evaluate("document.getElementById('retry').click();").ok());
  EXPECT_TRUE(host.waitUntil([&] { return shows(host, "app", origin); }, 10s)) << host.uri();
}

TEST(Recovery, AServerGoneWhileItsPageIsShownThenF5ShowsTheOfflinePanelAndF5ThereGoesBack) {
  std::optional<testhttp::Server> server(std::in_place);
  const std::uint16_t port = server->port();
  const std::string origin = server->baseUrl() + "/";
  const std::string caja = origin + "caja?venta=7";
  server->route("/caja", page("caja"));
  TestHost host(webApplicationOptions(origin));
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  host.navigate(caja);
  ASSERT_TRUE(host.waitUntil([&] { return shows(host, "caja", caja); }));

  server.reset();
  host.sendKey(GDK_KEY_F5, static_cast<GdkModifierType>(0));
  ASSERT_TRUE(host.waitUntil([&] { return showsOfflineState(host); }, 15s)) << host.uri();
  EXPECT_EQ(host.uri(), offlineAddress(caja));

  // F5 on the offline panel is its retry: still down, the panel comes back.
  host.sendKey(GDK_KEY_F5, static_cast<GdkModifierType>(0));
  EXPECT_TRUE(host.waitUntil([&] { return textOf(host, "#status", 1s) == "Conectando..."; }, 5s));
  EXPECT_TRUE(host.waitUntil([&] { return isVisible(host, "#offline", 1s); }, 10s));

  server.emplace(std::nullopt, port);
  server->route("/caja", page("caja"));
  server->route("/", page("app"));
  host.sendKey(GDK_KEY_F5, static_cast<GdkModifierType>(0));
  EXPECT_TRUE(host.waitUntil([&] { return shows(host, "caja", caja); }, 10s)) << host.uri();
}

TEST(Recovery, AnUntrustedCertificateShowsTheOfflinePanelAndIsNeverAccepted) {
  char pattern[] = "/tmp/pelmo-tls-XXXXXX";
  const std::string directory = mkdtemp(pattern);
  auto tls = testhttp::makeSelfSignedCertificate(directory);
  ASSERT_TRUE(tls.has_value()) << "openssl could not make a test certificate";
  testhttp::Server secure(*tls);
  secure.route("/", page("secret"));
  const std::string origin = secure.baseUrl() + "/";
  TestHost host(webApplicationOptions(origin));
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  host.navigate(origin);
  ASSERT_TRUE(host.waitUntil([&] { return showsOfflineState(host); }, 15s)) << host.uri();
  EXPECT_EQ(host.uri(), offlineAddress(origin));
  // The retry checks again, and the certificate is refused again.
  ASSERT_TRUE(host.evaluate("document.getElementById('retry').click();").ok());
  EXPECT_TRUE(host.waitUntil([&] { return textOf(host, "#status", 1s) == "" && isVisible(host, "#offline", 1s); }, 10s));
  EXPECT_TRUE(host.uri().starts_with(kOfflinePrefix));
  std::filesystem::remove_all(directory);
}

TEST(Recovery, AKilledWebProcessHasItsPageBack) {
  LogCapture records;
  LoopbackApp app;
  app.server.route("/", page("app"));
  ASSERT_TRUE(app.open()) << app.host.error();
  TestHost& host = app.host;
  const std::string& origin = app.origin;
  ASSERT_TRUE(host.waitUntil([&] { return shows(host, "app", origin); }));
  ASSERT_TRUE(host.evaluate("window.__before = true;").ok());
  const int loads = host.loadsFinished();
  ASSERT_GE(killWebProcesses(), 1);
  ASSERT_TRUE(host.waitUntil([&] { return host.loadsFinished() > loads && shows(host, "app", origin); }, 15s));
  EXPECT_TRUE(isNewDocument(host));
  EXPECT_EQ(records.count("web process crashed or was killed"), 1) << records.all();
}

TEST(Recovery, APageWhoseProcessKeepsDyingEndsOnTheOfflinePanelNotInAReloadLoop) {
  LoopbackApp app;
  app.server.route("/", page("app"));
  ASSERT_TRUE(app.open()) << app.host.error();
  TestHost& host = app.host;
  const std::string& origin = app.origin;
  // Each time the page is up its process dies; three reloads a minute, then the offline state.
  for (int end = 1; end <= 4; ++end) {
    ASSERT_TRUE(host.waitUntil([&] { return shows(host, "app", origin); }, 15s)) << "end " << end;
    ASSERT_GE(killWebProcesses(), 1);
    ASSERT_TRUE(host.waitUntil([&] { return title(host) != "app"; }, 15s));
  }
  ASSERT_TRUE(host.waitUntil([&] { return showsOfflineState(host); }, 15s)) << host.uri();
  EXPECT_EQ(host.uri(), offlineAddress(origin));
  host.pump(1500ms);
  EXPECT_TRUE(showsOfflineState(host));
  std::size_t pageLoads = 0;
  for (const auto& request : app.server.requests()) pageLoads += request.method == "GET" && request.path == "/";
  EXPECT_EQ(pageLoads, 4u);  // the first load and three reloads
}

TEST(Recovery, AnUnresponsivePageIsEndedAndLoadedAgain) {
  LoopbackApp app([](TestHostOptions& options) { options.recovery.unresponsiveLimit = 1000ms; });
  std::atomic<int> served{0};
  app.server.route("/", [&served](const testhttp::Request&) {
    // The first answer hangs its page once it is up, in a synchronous request that is never
    // answered in time (waiting, not spinning, so other tests keep the processor); later
    // answers are calm.
    return ++served == 1 ? page("busy",
                                "<script>setTimeout(() => { const request = new XMLHttpRequest();"
                                " request.open('GET', '/hang', false); request.send(); }, 200);</script>")
                         : page("app");
  });
  auto hang = testhttp::Response::text(200, "late");
  hang.delay = 60s;
  app.server.route("/hang", hang);
  ASSERT_TRUE(app.open()) << app.host.error();
  TestHost& host = app.host;
  const std::string& origin = app.origin;
  host.pump(500ms);
  // Input the page does not take is what shows the engine that its process does not answer.
  gtk_widget_grab_focus(GTK_WIDGET(host.webView()));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (title(host) != "app" && std::chrono::steady_clock::now() < deadline) {
    host.sendKey(GDK_KEY_a, static_cast<GdkModifierType>(0));
    host.pump(500ms);
  }
  EXPECT_TRUE(shows(host, "app", origin)) << host.uri();
  EXPECT_EQ(served.load(), 2);
}

TEST(Recovery, KeysReloadAndMoveThroughTheHistory) {
  LoopbackApp app;
  app.server.route("/a", page("a"));
  app.server.route("/b", page("b"));
  ASSERT_TRUE(app.open("a")) << app.host.error();
  TestHost& host = app.host;
  const std::string& origin = app.origin;
  testhttp::Server& server = app.server;
  ASSERT_TRUE(host.waitUntil([&] { return shows(host, "a", origin + "a"); }));
  host.navigate(origin + "b");
  ASSERT_TRUE(host.waitUntil([&] { return shows(host, "b", origin + "b"); }));

  host.sendKey(GDK_KEY_Left, GDK_MOD1_MASK);
  EXPECT_TRUE(host.waitUntil([&] { return shows(host, "a", origin + "a"); }));
  host.sendKey(GDK_KEY_Right, GDK_MOD1_MASK);
  EXPECT_TRUE(host.waitUntil([&] { return shows(host, "b", origin + "b"); }));

  for (auto [key, modifiers] : {std::pair{GDK_KEY_r, GDK_CONTROL_MASK}, std::pair{GDK_KEY_F5, static_cast<GdkModifierType>(0)}}) {
    ASSERT_TRUE(host.evaluate("window.__before = true;").ok());
    const std::size_t requests = server.requests().size();
    host.sendKey(key, modifiers);
    EXPECT_TRUE(host.waitUntil([&] {
      return server.requests().size() > requests && isNewDocument(host);
    }));
  }
}

}  // namespace
}  // namespace pelmo::testing
