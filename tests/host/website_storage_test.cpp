// Storage of the web application in the real web view, kept on disk: its origin alone is told
// its storage is persistent, and a write past the origin's quota fails in the page with the
// standard error while what was stored stays.

#include <cstdlib>
#include <filesystem>

#include "host_test_support.h"

namespace pelmo::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kQuota = 1024 * 1024;

// Writes `count` IndexedDB records of 300 kB one transaction each, then reads the keys back.
constexpr const char* kFillQuota = R"js(
  const db = await new Promise((ok, no) => {
    const open = indexedDB.open('ventas', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('cola');
    open.onsuccess = () => ok(open.result);
    open.onerror = () => no(open.error);
  });
  const outcomes = [];
  for (let i = 0; i < 6; i++) {
    outcomes.push(await new Promise((ok) => {
      const t = db.transaction('cola', 'readwrite');
      t.objectStore('cola').put('x'.repeat(300000), 'venta-' + i);
      t.oncomplete = () => ok('stored');
      t.onabort = () => ok(t.error ? t.error.name : 'aborted');
    }));
  }
  const keys = await new Promise((ok) => {
    const all = db.transaction('cola').objectStore('cola').getAllKeys();
    all.onsuccess = () => ok(all.result);
  });
  let local = 'stored';
  try { localStorage.setItem('grande', 'y'.repeat(6 * 1024 * 1024)); } catch (e) { local = e.name; }
  return { outcomes, keys, local };
)js";

TEST(WebsiteStorage, OnlyTheWebApplicationIsPersistentAndAFullQuotaAnswersTheStandardError) {
  const fs::path folder = fs::temp_directory_path() / ("pelmo-storage-" + std::to_string(getpid()));
  fs::remove_all(folder);
  testhttp::Server other;
  other.route("/", testhttp::Response::text(200, "<!DOCTYPE html><title>otro</title>", "text/html"));
  {
    LoopbackApp app(
        [&](TestHostOptions& options) {
          options.websiteDataFolder = folder.string();
          options.config.settings.storage.originQuotaBytes = kQuota;
        },
        true);
    app.server.route("/", testhttp::Response::text(200, "<!DOCTYPE html><title>ventas</title>", "text/html"));
    ASSERT_TRUE(app.open()) << app.host.error();

    struct Case {
      std::string address;
      bool persistent;
    } cases[] = {
        {app.origin, true},
        {other.baseUrl() + "/", false},
        {"http://localhost:" + std::to_string(app.server.port()) + "/", false},  // same port, another host
    };
    for (const auto& c : cases) {
      const int loads = app.host.loadsFinished();
      app.host.navigate(c.address);
      ASSERT_TRUE(app.host.waitForLoad(loads + 1)) << c.address;
      auto answers = app.host.evaluate(
          "return { persist: await navigator.storage.persist(), persisted: await navigator.storage.persisted() };");
      ASSERT_TRUE(answers.ok()) << c.address << ": " << answers.error();
      EXPECT_EQ((*answers)["persist"], c.persistent) << c.address;
      EXPECT_EQ((*answers)["persisted"], c.persistent) << c.address;
    }

    const int loads = app.host.loadsFinished();
    app.host.navigate(app.origin);
    ASSERT_TRUE(app.host.waitForLoad(loads + 1));
    auto filled = app.host.evaluate(kFillQuota, 20s);
    ASSERT_TRUE(filled.ok()) << filled.error();
    const Json outcomes = (*filled)["outcomes"];
    // Three fit in the quota, the fourth does not, and neither does any after it.
    EXPECT_EQ(outcomes, Json({"stored", "stored", "stored", "QuotaExceededError", "QuotaExceededError",
                              "QuotaExceededError"}));
    // Every write the page was told was stored is there; none other is.
    Json stored = Json::array();
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      if (outcomes[i] == "stored") stored.push_back("venta-" + std::to_string(i));
    }
    EXPECT_EQ((*filled)["keys"], stored);
    EXPECT_EQ((*filled)["local"], "QuotaExceededError");
  }
  // The data stays in the folder given, outside any ephemeral store.
  EXPECT_TRUE(fs::exists(folder / "cookies.sqlite"));
  EXPECT_TRUE(fs::exists(folder / "storage"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace pelmo::testing
