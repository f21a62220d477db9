// The updater and process services through the real page bridge of an in-process host: a
// packaged page calls the commands as the product's pages would, against a local update
// server; a page of the server itself (a remote origin) is refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pelmo/program/run.h>
#include <pelmo/config/app_settings.h>
#include <pelmo/testhttp/server.h>
#include <pelmo/testing/test_host.h>
#include <pelmo/update/checker.h>
#include <pelmo/update/download.h>
#include <pelmo/update/helper_install.h>
#include <pelmo/update/installer.h>
#include <pelmo/update/rollout.h>
#include <pelmo/update/updater_service.h>
#include <pelmo/archive/extract.h>

#include "update_fixture.h"

namespace pelmo::update_e2e {
namespace {

using testing::Json;
using testing::TestAssets;
using testing::TestHost;
using testing::TestHostOptions;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Page helpers evaluated before each step: the settled outcome of a call and a channel that
// collects its messages.
constexpr const char* kPrelude = R"JS(
const bridge = window.__PELMO__;
const outcome = async (command, args) => {
  try { return { ok: await bridge.invoke(command, args) }; } catch (error) { return { err: error }; }
};
const channel = (messages) => '__CHANNEL__:' + bridge.transformCallback((message) => messages.push(message));
const settle = async (done) => {
  for (let i = 0; i < 500 && !done(); i++) await new Promise((resolve) => setTimeout(resolve, 10));
};
const finished = (messages) => () => messages.some((m) => m.message && m.message.event === 'Finished');
)JS";

std::vector<std::uint8_t> packageBytes() {
  std::vector<std::uint8_t> bytes(48 * 1024);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 131) >> 3);
  return bytes;
}

class UpdaterBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("/update/linux/x86_64/1.0.0",
                  testhttp::Response::text(200, flatManifest("1.1.0", server_.baseUrl() + "/package.tar.gz", key_.sign(package_)),
                                           "application/json"));
    testhttp::Response package;
    package.body.assign(package_.begin(), package_.end());
    package.headers = {{"Content-Type", "application/octet-stream"}};
    package.chunks = 4;
    server_.route("/package.tar.gz", package);
    server_.route("/remote.html", testhttp::Response::text(200, "<!doctype html><title>remote</title>", "text/html"));
  }

  // A host running the product's configuration at version 1.0.0 with the updater pointed at
  // the local server and `pubkey` as its key ("" is the shipped setting).
  std::unique_ptr<TestHost> startHost(const std::string& pubkey) {
    TestHostOptions options;
    options.config.settings.version = "1.0.0";
    auto& updater = options.config.settings.services["updater"];
    updater["endpoints"] = nlohmann::json::array({server_.baseUrl() + "/update/{{target}}/{{arch}}/{{current_version}}"});
    updater["pubkey"] = pubkey;
    updater["dangerousInsecureTransportProtocol"] = true;
    options.assets = std::make_shared<TestAssets>();
    options.assets->addHtml("/index.html", "<!doctype html><title>update page</title>");
    options.configure = [](host::HostBuilder& builder) { EXPECT_TRUE(program::registerServices(builder).ok()); };
    auto host = std::make_unique<TestHost>(std::move(options));
    EXPECT_TRUE(host->started()) << host->error();
    EXPECT_TRUE(host->waitForLoad());
    return host;
  }

  static Json run(TestHost& host, const std::string& body) {
    auto value = host.evaluate(std::string(kPrelude) + body, 20s);
    EXPECT_TRUE(value.ok()) << value.error();
    return value.ok() ? value.value() : Json();
  }

  static host::ResourceId checkedRid(TestHost& host) {
    Json check = run(host, "return await outcome('plugin:updater|check', {});");
    EXPECT_TRUE(check.contains("ok") && check["ok"].is_object()) << check.dump();
    return check.contains("ok") && check["ok"].is_object() ? check["ok"]["rid"].get<host::ResourceId>() : 0;
  }

  static std::string invalidResource(host::ResourceId id) {
    return "The resource id " + std::to_string(id) + " is invalid.";
  }

  testhttp::Server server_;
  TestKey key_;
  std::vector<std::uint8_t> package_ = packageBytes();
};

TEST_F(UpdaterBridge, CheckOffersTheReleaseAndKeepsItUntilNoUpdate) {
  auto host = startHost(key_.pubkey());
  ASSERT_TRUE(host->started());
  auto view = host->app().webview("main");
  ASSERT_TRUE(view);

  // Serialised in the page: the value handed back to the test loses its key order.
  Json check = run(*host, "return JSON.stringify(await outcome('plugin:updater|check', {}));");
  ASSERT_TRUE(check.is_string()) << check.dump();
  check = Json::parse(check.get<std::string>());
  ASSERT_TRUE(check.contains("ok")) << check.dump();
  const Json& metadata = check["ok"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : metadata.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body", "rawJson"}));
  EXPECT_EQ(metadata["currentVersion"], "1.0.0");
  EXPECT_EQ(metadata["version"], "1.1.0");
  EXPECT_EQ(metadata["body"], "Arreglos de caja");
  EXPECT_EQ(metadata["date"].get<std::string>().substr(0, 19), "2026-12-01T10:00:00");
  EXPECT_EQ(metadata["rawJson"]["url"], server_.baseUrl() + "/package.tar.gz");

  const auto rid = metadata["rid"].get<host::ResourceId>();
  auto pending = view->resources().getAs<update::PendingUpdate>(rid);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->version, "1.1.0");
  EXPECT_EQ(view->resources().size(), 1u);

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/update/linux/x86_64/1.0.0");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");

  server_.route("/update/linux/x86_64/1.0.0", testhttp::Response::text(204, ""));
  EXPECT_EQ(run(*host, "return await outcome('plugin:updater|check', {});"), Json({{"ok", nullptr}}));
  EXPECT_EQ(view->resources().size(), 1u);
}

// The shipped empty key: the whole download is reported, then verification refuses it and
// nothing is kept.
TEST_F(UpdaterBridge, EmptyKeyFailsAfterFinishedAndKeepsNothing) {
  auto host = startHost("");
  ASSERT_TRUE(host->started());
  auto view = host->app().webview("main");
  const host::ResourceId rid = checkedRid(*host);
  ASSERT_NE(rid, 0u);

  Json result = run(*host, "const messages = [];"
                           "const call = await outcome('plugin:updater|download_and_install',"
                           "  { rid: " + std::to_string(rid) + ", onEvent: channel(messages) });"
                           "await settle(finished(messages));"
                           "return JSON.stringify({ call, messages });");
  ASSERT_TRUE(result.is_string()) << result.dump();
  result = Json::parse(result.get<std::string>());
  EXPECT_EQ(result["call"], Json({{"err", "Invalid encoding in minisign data"}}));

  const Json& messages = result["messages"];
  ASSERT_GE(messages.size(), 3u) << messages.dump();
  std::uint64_t received = 0;
  std::size_t progress = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["index"], i) << messages.dump();
    const Json& event = messages[i]["message"];
    if (i == 0) {
      EXPECT_EQ(event, Json({{"event", "Started"}, {"data", {{"contentLength", package_.size()}}}}));
    } else if (i + 1 == messages.size()) {
      EXPECT_EQ(event, Json({{"event", "Finished"}}));
    } else {
      ASSERT_EQ(event["event"], "Progress") << event.dump();
      received += event["data"]["chunkLength"].get<std::uint64_t>();
      ++progress;
    }
  }
  EXPECT_EQ(received, package_.size());
  EXPECT_GE(progress, 2u);
  // Only the PendingUpdate: no package was kept.
  EXPECT_EQ(view->resources().size(), 1u);
  EXPECT_TRUE(view->resources().getAs<update::PendingUpdate>(rid));
}

TEST_F(UpdaterBridge, ResourceIdsOfTheOtherKindAreInvalidAndCloseReleasesThem) {
  auto host = startHost(key_.pubkey());
  ASSERT_TRUE(host->started());
  auto view = host->app().webview("main");
  const host::ResourceId rid = checkedRid(*host);
  ASSERT_NE(rid, 0u);

  Json download = run(*host, "const messages = [];"
                             "const call = await outcome('plugin:updater|download',"
                             "  { rid: " + std::to_string(rid) + ", onEvent: channel(messages) });"
                             "await settle(finished(messages));"
                             "return call;");
  ASSERT_TRUE(download.contains("ok") && download["ok"].is_number_unsigned()) << download.dump();
  const auto bytesRid = download["ok"].get<host::ResourceId>();
  auto package = view->resources().getAs<update::DownloadedPackage>(bytesRid);
  ASSERT_TRUE(package);
  EXPECT_EQ(package->bytes, package_);
  std::weak_ptr<host::Resource> pending = view->resources().get(rid);
  package.reset();

  const std::string ids = std::to_string(rid) + ", " + std::to_string(bytesRid);
  Json installs = run(*host, "const [rid, bytesRid] = [" + ids + "];"
                             "return [await outcome('plugin:updater|install', { updateRid: bytesRid, bytesRid }),"
                             "        await outcome('plugin:updater|install', { updateRid: rid, bytesRid: rid })];");
  EXPECT_EQ(installs, Json::array({Json({{"err", invalidResource(bytesRid)}}), Json({{"err", invalidResource(rid)}})}));
  EXPECT_EQ(view->resources().size(), 2u);

  Json closes = run(*host, "const [rid, bytesRid] = [" + ids + "];"
                           "return [await outcome('plugin:resources|close', { rid }),"
                           "        await outcome('plugin:resources|close', { rid: bytesRid }),"
                           "        await outcome('plugin:resources|close', { rid }),"
                           "        await outcome('plugin:updater|download', { rid, onEvent: channel([]) })];");
  EXPECT_EQ(closes, Json::array({Json({{"ok", nullptr}}), Json({{"ok", nullptr}}), Json({{"err", invalidResource(rid)}}),
                                 Json({{"err", invalidResource(rid)}})}));
  EXPECT_TRUE(pending.expired());
  EXPECT_EQ(view->resources().size(), 0u);
}

TEST_F(UpdaterBridge, ExitRefusesBadCodesThenEndsWithItsCodeAfterCleanUp) {
  auto host = startHost("");
  ASSERT_TRUE(host->started());
  auto view = host->app().webview("main");
  const host::ResourceId rid = checkedRid(*host);
  ASSERT_NE(rid, 0u);
  std::weak_ptr<host::Resource> pending = view->resources().get(rid);
  ASSERT_FALSE(pending.expired());

  Json refused = run(*host, "return [await outcome('plugin:process|exit', { code: 2147483648 }),"
                            "        await outcome('plugin:process|exit', { code: 1.5 }),"
                            "        await outcome('plugin:process|exit', {})];");
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0],
            Json({{"err", "invalid args `code` for command `exit`: invalid value: integer `2147483648`, expected i32"}}));
  for (const auto& outcome : refused) {
    ASSERT_TRUE(outcome.contains("err")) << outcome.dump();
    EXPECT_EQ(outcome["err"].get<std::string>().rfind("invalid args `code` for command `exit`: ", 0), 0u) << outcome.dump();
  }
  // Still running: the page answers and the loop has not ended.
  EXPECT_EQ(run(*host, "return document.title;"), "update page");
  EXPECT_FALSE(host->ended());
  EXPECT_FALSE(pending.expired());

  EXPECT_EQ(run(*host, "bridge.invoke('plugin:process|exit', { code: 3 }); return 'asked';"), "asked");
  EXPECT_EQ(host->waitForExit(10s), 3);
  EXPECT_TRUE(pending.expired());
  EXPECT_EQ(view->resources().size(), 0u);
}

TEST_F(UpdaterBridge, RemotePageIsRefusedEveryUpdateAndProcessCommand) {
  auto host = startHost(key_.pubkey());
  ASSERT_TRUE(host->started());
  host->navigate(server_.baseUrl() + "/remote.html");
  ASSERT_TRUE(host->waitForLoad(2));
  ASSERT_EQ(host->uri(), server_.baseUrl() + "/remote.html");

  Json refused = run(*host, "return [await outcome('plugin:updater|check', {}),"
                            "        await outcome('plugin:updater|download_and_install', { rid: 1, onEvent: channel([]) }),"
                            "        await outcome('plugin:process|exit', { code: 3 }),"
                            "        await outcome('plugin:process|restart', {})];");
  EXPECT_EQ(refused, Json::array({Json({{"err", "Command plugin:updater|check not allowed by ACL"}}),
                                  Json({{"err", "Command plugin:updater|download_and_install not allowed by ACL"}}),
                                  Json({{"err", "Command plugin:process|exit not allowed by ACL"}}),
                                  Json({{"err", "Command plugin:process|restart not allowed by ACL"}})}));
  EXPECT_FALSE(host->ended());
  EXPECT_FALSE(host->restartRequested());
  for (const auto& request : server_.requests()) EXPECT_NE(request.path.rfind("/update/", 0), 0u) << request.path;
}

// The automatic updater of a folder bundle at 1.0.0 against the local server, fast: a round
// every 100 ms whether it failed or not, transfers that stall for a second fail.
class AutomaticUpdates : public UpdaterBridge {
 protected:
  void SetUp() override {
    UpdaterBridge::SetUp();
    root_ = makeTempDirectory("pelmo-auto-update-");
    bundle_ = root_ / "Pelmo";
    writeFile(bundle_ / "pelmo-desktop", "#!/bin/sh\n", fs::perms(0755));
    writeFile(bundle_ / std::string(update::kBundleMarker), "1.0.0\n");
    const fs::path tree = root_ / "build" / "Pelmo";
    writeFile(tree / "pelmo-desktop", "#!/bin/sh\n", fs::perms(0755));
    writeFile(tree / std::string(update::kBundleMarker), "1.1.0\n");
    release_ = archive::packBundle(tree).value();
    testhttp::Response package;
    package.body.assign(release_.begin(), release_.end());
    server_.route("/auto.tar.gz", package);
    machineId_ = root_ / "machine-id";
    writeFile(machineId_, "4c4c4544003a3010804bb2c04f4d3132\n");
  }
  void TearDown() override {
    host_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void serveManifest(const std::string& signature, std::optional<double> rollout = std::nullopt) {
    auto manifest = Json::parse(flatManifest("1.1.0", server_.baseUrl() + "/auto.tar.gz", signature));
    if (rollout) manifest["rollout"] = *rollout;
    server_.route("/update/linux/x86_64/1.0.0", testhttp::Response::text(200, manifest.dump(), "application/json"));
  }

  void start() {
    TestHostOptions options;
    options.config.settings.version = "1.0.0";
    auto& updater = options.config.settings.services["updater"];
    updater["endpoints"] = nlohmann::json::array({server_.baseUrl() + "/update/{{target}}/{{arch}}/{{current_version}}"});
    updater["pubkey"] = key_.pubkey();
    updater["dangerousInsecureTransportProtocol"] = true;
    options.assets = std::make_shared<TestAssets>();
    options.assets->addHtml("/index.html", "<!doctype html><title>till</title>");
    options.configure = [this](host::HostBuilder& builder) {
      EXPECT_TRUE(program::registerServices(builder).ok());
      update::UpdaterServiceOptions automatic;
      automatic.autoUpdate = true;
      automatic.autoUpdateFirstCheck = 0ms;
      automatic.autoUpdateInterval = 100ms;
      automatic.autoUpdateRetryDelays = {100ms, 100ms};
      automatic.bundleKind = "app";
      automatic.executablePath = (bundle_ / "pelmo-desktop").string();
      automatic.rolloutIdFile = machineId_;
      update::UpdateLimits limits = update::deploymentLimits();
      limits.stallTime = 1s;
      automatic.limits = limits;
      automatic.notify = [this](host::WindowNotice notice) {
        std::lock_guard lock(mutex_);
        notices_.push_back(std::move(notice));
      };
      builder.addService(std::make_unique<update::UpdaterService>(std::move(automatic)));
    };
    host_ = std::make_unique<TestHost>(std::move(options));
    ASSERT_TRUE(host_->started()) << host_->error();
    ASSERT_TRUE(host_->waitForLoad());
  }

  std::size_t manifestRequests() const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == "/update/linux/x86_64/1.0.0";
    return count;
  }
  bool waitForManifestRequests(std::size_t count) {
    return host_->waitUntil([&] { return manifestRequests() >= count; }, 30s);
  }
  std::vector<std::string> noticeTexts() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& notice : notices_) {
      EXPECT_EQ(notice.id, "update");
      texts.push_back(notice.text);
    }
    return texts;
  }
  bool waitForNotices(std::size_t count) {
    return host_->waitUntil([&] { return noticeTexts().size() >= count; }, 30s);
  }

  static constexpr const char* kInstalled = "Se instaló la versión 1.1.0 de Pelmo. Se usará la próxima vez que abra Pelmo.";
  fs::path root_;
  fs::path bundle_;
  fs::path machineId_;
  std::vector<std::uint8_t> release_;
  std::unique_ptr<TestHost> host_;
  std::mutex mutex_;
  std::vector<host::WindowNotice> notices_;
};

// A deployment with updates that arrive by themselves: without any page asking, the updater
// checks after start-up, installs the signed package with the commands' own code and offers
// the restart in the window's notice, in Spanish.
TEST_F(AutomaticUpdates, UpdatesArriveByThemselvesAndTheNoticeRestarts) {
  serveManifest(key_.sign(release_));
  start();
  ASSERT_TRUE(waitForNotices(1)) << "no notice of an installed update";
  host::WindowNotice notice;
  {
    std::lock_guard lock(mutex_);
    notice = notices_.front();
  }
  EXPECT_EQ(notice.id, "update");
  EXPECT_EQ(notice.text, kInstalled);
  EXPECT_EQ(notice.actionLabel, "Reiniciar ahora");
  EXPECT_EQ(update::bundleMarkerVersion(bundle_), "1.1.0");
  EXPECT_EQ(server_.requests().front().path, "/update/linux/x86_64/1.0.0");

  ASSERT_TRUE(host_->app().postToMain(notice.action));
  EXPECT_TRUE(host_->waitForExit(10s).has_value());
  EXPECT_TRUE(host_->restartRequested());
}

// Failed rounds are tried again within moments here (minutes in a deployment); from the
// second failure the notice tells why, once, until an update succeeds.
TEST_F(AutomaticUpdates, FailuresAreTriedAgainAndToldOnceUntilAnUpdateSucceeds) {
  TestKey otherKey;
  serveManifest(otherKey.sign(release_));
  start();
  ASSERT_TRUE(waitForManifestRequests(5));
  EXPECT_EQ(noticeTexts(), std::vector<std::string>{
                               "Pelmo no pudo actualizarse: la versión 1.1.0 no tiene una firma válida de Pelmo. Se "
                               "volverá a intentar más tarde."});
  EXPECT_EQ(update::bundleMarkerVersion(bundle_), "1.0.0");

  serveManifest(key_.sign(release_));
  ASSERT_TRUE(waitForNotices(2));
  EXPECT_EQ(noticeTexts().back(), kInstalled);
  EXPECT_EQ(update::bundleMarkerVersion(bundle_), "1.1.0");
}

// A manifest that points at another release than it announces is refused before anything
// is installed.
TEST_F(AutomaticUpdates, APackageOfAnotherVersionThanAnnouncedIsNotInstalled) {
  const fs::path tree = root_ / "older" / "Pelmo";
  writeFile(tree / "pelmo-desktop", "#!/bin/sh\n", fs::perms(0755));
  writeFile(tree / std::string(update::kBundleMarker), "0.9.0\n");
  const auto older = archive::packBundle(tree).value();
  testhttp::Response package;
  package.body.assign(older.begin(), older.end());
  server_.route("/auto.tar.gz", package);
  serveManifest(key_.sign(older));
  start();
  ASSERT_TRUE(waitForNotices(1));
  EXPECT_EQ(noticeTexts().front(),
            "Pelmo no pudo actualizarse: el paquete descargado no es la versión 1.1.0, la que anunció el servidor. Se "
            "volverá a intentar más tarde.");
  EXPECT_EQ(update::bundleMarkerVersion(bundle_), "1.0.0");
}

// A stalled server fails the round at the stall limit, and the next round still comes.
TEST_F(AutomaticUpdates, AStalledServerDoesNotStopTheNextCheck) {
  testhttp::Response stalled = testhttp::Response::text(200, std::string(4096, ' '), "application/json");
  stalled.framing = testhttp::Response::Framing::Chunked;
  stalled.chunks = 2;
  stalled.chunkInterval = std::chrono::hours(1);
  server_.route("/update/linux/x86_64/1.0.0", stalled);
  start();
  ASSERT_TRUE(waitForManifestRequests(1));
  serveManifest(key_.sign(release_));  // for the round after the stalled one
  ASSERT_TRUE(host_->waitUntil([&] {
    const auto texts = noticeTexts();
    return !texts.empty() && texts.back() == kInstalled;
  }, 30s));
  EXPECT_EQ(update::bundleMarkerVersion(bundle_), "1.1.0");
}

// A share of 0 stops the release on every machine; a page's check is not staged; the share
// that includes this machine lets it in.
TEST_F(AutomaticUpdates, AStagedReleaseWaitsForThisMachinesTurnButAPagesCheckDoesNot) {
  const double place = update::rolloutPlace("4c4c4544003a3010804bb2c04f4d3132", "1.1.0");
  serveManifest(key_.sign(release_), 0);
  start();
  ASSERT_TRUE(waitForManifestRequests(3));
  Json check = run(*host_, "return await outcome('plugin:updater|check', {});");
  ASSERT_TRUE(check.contains("ok") && check["ok"].is_object()) << check.dump();
  EXPECT_EQ(check["ok"]["version"], "1.1.0");
  serveManifest(key_.sign(release_), place);  // this machine's place is just outside
  const std::size_t seen = manifestRequests();
  ASSERT_TRUE(waitForManifestRequests(seen + 3));
  EXPECT_TRUE(noticeTexts().empty());
  EXPECT_EQ(update::bundleMarkerVersion(bundle_), "1.0.0");

  serveManifest(key_.sign(release_), place + 0.01);
  ASSERT_TRUE(waitForNotices(1));
  EXPECT_EQ(noticeTexts().front(), kInstalled);
}

}  // namespace
}  // namespace pelmo::update_e2e
