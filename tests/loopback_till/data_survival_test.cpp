// The web application's data through every way the till program can end: a login cookie,
// localStorage and IndexedDB written by a real web application on loopback, then the program
// killed, its web process killed, restarted through "plugin:process|restart", updated to a new
// version through its Debian package (installed into a throwaway root, the signed update handed
// to the install helper of the installed bundle as the program hands it, then the restart), or its network dropped and
// back; the page that loads next reads back what was written. A purge of the package leaves it.

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <unistd.h>

#include <pelmo/process/run.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <fstream>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include <pelmo/testhttp/server.h>
#include <pelmo/update/deb_install.h>

#include "till_process.h"
#include "throwaway_root.h"
#include "update_fixture.h"

namespace pelmo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The web application: it reports what it finds, writes when told to (a login cookie from the
// server, localStorage, an IndexedDB record whose transaction completed), and then does what
// the answer to "written" says.
constexpr const char* kApplication = R"html(<!DOCTYPE html><title>Ventas</title><script>
const database = new Promise((ok, no) => {
  const open = indexedDB.open('ventas', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('cola');
  open.onsuccess = () => ok(open.result);
  open.onerror = () => no(open.error);
});
const request = (r) => new Promise((ok, no) => { r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); });
const post = async (path, body) => (await fetch(path, { method: 'POST', body: JSON.stringify(body || {}) })).json();
(async () => {
  const db = await database;
  const found = await request(db.transaction('cola').objectStore('cola').get('venta'));
  const info = await window.__PELMO__.invoke('get_app_info').catch(() => ({}));
  const answer = await post('/report', { local: localStorage.getItem('venta'), indexed: found || null,
                                         version: info.version || null });
  if (!answer.write) return;
  await fetch('/login?token=' + encodeURIComponent(answer.write));
  localStorage.setItem('venta', answer.write);
  await new Promise((ok, no) => {
    const t = db.transaction('cola', 'readwrite');
    t.objectStore('cola').put(answer.write, 'venta');
    t.oncomplete = ok;
    t.onabort = () => no(t.error);
  });
  const next = await post('/written');
  while (next.restartWhenAsked && !(await post('/restart-now')).restart) await new Promise((ok) => setTimeout(ok, 200));
  if (next.restart || next.restartWhenAsked) await window.__PELMO__.invoke('plugin:process|restart');
  if (next.reloadWhenOffline) {
    setInterval(() => fetch('/alive').catch(() => location.reload()), 200);
  }
})();
</script>)html";

enum class Ending { Killed, WebProcessKilled, Restarted, UpdatedThroughDeb, NetworkDropped };

// What the web application saw, shared by the servers of one case (a dropped network is a
// stopped server, started again on the same port).
struct Shop {
  std::mutex mutex;
  std::string token;
  Ending ending;
  bool written = false;
  bool restartNow = false;
  std::vector<json> reports;  // {local, indexed, cookie}

  void serve(testhttp::Server& server) {
    server.route("/", testhttp::Response::text(200, kApplication, "text/html"));
    server.route("/alive", testhttp::Response::text(200, "si"));
    server.route("/login", [this](const testhttp::Request& request) {
      auto response = testhttp::Response::text(200, "ok");
      response.headers.emplace_back("Set-Cookie", "sesion=" + request.query.substr(request.query.find('=') + 1) +
                                                      "; Max-Age=86400; Path=/; HttpOnly");
      return response;
    });
    server.route("/report", [this](const testhttp::Request& request) {
      std::lock_guard lock(mutex);
      json report = json::parse(request.body);
      report["cookie"] = request.header("Cookie").value_or("");
      reports.push_back(report);
      return testhttp::Response::text(200, reports.size() == 1 ? json{{"write", token}}.dump() : "{}",
                                      "application/json");
    });
    server.route("/written", [this](const testhttp::Request&) {
      std::lock_guard lock(mutex);
      written = true;
      json next = json::object();
      if (ending == Ending::Restarted) next["restart"] = true;
      if (ending == Ending::NetworkDropped) next["reloadWhenOffline"] = true;
      if (ending == Ending::UpdatedThroughDeb) next["restartWhenAsked"] = true;
      return testhttp::Response::text(200, next.dump(), "application/json");
    });
    server.route("/restart-now", [this](const testhttp::Request&) {
      std::lock_guard lock(mutex);
      return testhttp::Response::text(200, json{{"restart", restartNow}}.dump(), "application/json");
    });
  }
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex);
        if (done()) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

// The till program's packages at 1.0.0 and 1.1.0, the second signed with the tests' key, and
// a root with a dpkg database of its own to install them into.
struct DebUpdate {
  explicit DebUpdate(const fs::path& work) {
    old = pack(tillProgram(), "1.0.0", work / "old");
    fresh = pack(PELMO_TILL_PROGRAM_NEXT, "1.1.0", work / "new");
    auto signature = update_e2e::run(PELMO_RELEASE_TOOL, {"sign", PELMO_TEST_KEY_DIR "/update.sec", fresh.string()});
    if (signature.status != 0) throw std::runtime_error("sign: " + signature.errors);
    freshSignature = update_e2e::trimmed(signature.output);
  }
  static fs::path pack(const std::string& program, const std::string& version, const fs::path& tree) {
    fs::create_directories(tree);
    fs::copy_file(program, tree / "pelmo-desktop");
    fs::copy_file(PELMO_TEST_HELPER, tree / std::string(update::kInstallHelperName));
    const fs::path package = tree.parent_path() / ("pelmo-desktop_" + version + "_amd64.deb");
    auto packed = update_e2e::run(PELMO_RELEASE_TOOL, {"pack", "--version", version, tree.string(), package.string()});
    if (packed.status != 0) throw std::runtime_error("pack " + version + ": " + packed.errors);
    return package;
  }
  std::string program() const { return (root.bundle() / "pelmo-desktop").string(); }

  update_e2e::ThrowawayRoot root;
  fs::path old, fresh;
  std::string freshSignature;
};

TEST(DataSurvival, TheWebApplicationsDataOutlivesEveryWayTheProgramEnds) {
  const fs::path base = fs::temp_directory_path() / ("pelmo-survival-" + std::to_string(getpid()));
  struct Case {
    const char* name;
    Ending ending;
  } cases[] = {
      {"kill -9 of the program", Ending::Killed},
      {"web process killed", Ending::WebProcessKilled},
      {"plugin:process|restart", Ending::Restarted},
      {"updated to 1.1.0 through the Debian package", Ending::UpdatedThroughDeb},
      {"network dropped and back", Ending::NetworkDropped},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = base / std::to_string(index++);
    Shop shop;
    shop.token = "venta-" + std::to_string(index) + "-" + std::to_string(getpid());
    shop.ending = c.ending;
    auto server = std::make_unique<testhttp::Server>(std::nullopt, tillOriginPort());
    shop.serve(*server);
    std::optional<DebUpdate> deb;
    if (c.ending == Ending::UpdatedThroughDeb) {
      deb.emplace(home / "deb");
      auto installed = deb->root.dpkg({"--install", deb->old.string()});
      ASSERT_EQ(installed.status, 0) << installed.errors;
    }
    auto till = std::make_unique<TillProcess>(home, std::vector<std::string>{}, deb ? deb->program() : tillProgram());
    ASSERT_TRUE(shop.wait([&] { return shop.written; }, 40s)) << "the web application did not write";

    switch (c.ending) {
      case Ending::Killed:
        till->kill();
        till = std::make_unique<TillProcess>(home);
        break;
      case Ending::WebProcessKilled: {
        const auto web = till->webProcesses();
        ASSERT_FALSE(web.empty());
        for (pid_t pid : web) ::kill(pid, SIGKILL);
        break;
      }
      case Ending::Restarted:
        break;  // the page restarts the program
      case Ending::UpdatedThroughDeb: {
        // What the program does with the update it downloaded and verified: its bundle's
        // install helper, as pkexec runs it, installs it.
        const auto [status, error] = deb->root.helperInstall(deb->fresh, deb->freshSignature);
        ASSERT_EQ(status, 0) << error;
        std::lock_guard lock(shop.mutex);
        shop.restartNow = true;  // the page restarts into the new version
        break;
      }
      case Ending::NetworkDropped:
        server.reset();
        std::this_thread::sleep_for(1500ms);  // the page finds it gone and shows the offline state
        server = std::make_unique<testhttp::Server>(std::nullopt, tillOriginPort());
        shop.serve(*server);
        // "Reintentar", as the person at the till presses it, until the page is back.
        for (int press = 0; press < 20 && !shop.wait([&] { return shop.reports.size() >= 2; }, 1s); ++press) {
          till->pressKey(XK_F5);
        }
        break;
    }
    ASSERT_TRUE(shop.wait([&] { return shop.reports.size() >= 2; }, 40s)) << "the web application did not come back";
    std::lock_guard lock(shop.mutex);
    const json& back = shop.reports.back();
    EXPECT_EQ(back["local"], shop.token) << back.dump();
    EXPECT_EQ(back["indexed"], shop.token) << back.dump();
    EXPECT_NE(back["cookie"].get<std::string>().find("sesion=" + shop.token), std::string::npos) << back.dump();
    EXPECT_EQ(back["version"], c.ending == Ending::UpdatedThroughDeb ? "1.1.0" : "1.0.0") << back.dump();
    if (deb) {
      // The web data is the user's, not the package's.
      till.reset();
      auto purged = deb->root.dpkg({"--purge", "pelmo-desktop"});
      EXPECT_EQ(purged.status, 0) << purged.errors;
      EXPECT_FALSE(fs::exists(deb->program()));
      EXPECT_TRUE(fs::exists(home / "data/pelmo-desktop/cookies.sqlite"));
      EXPECT_TRUE(fs::exists(home / "data/pelmo-desktop/localstorage"));
    }
  }
  std::error_code ignored;
  fs::remove_all(base, ignored);
}

}  // namespace
}  // namespace pelmo::testing
