// The bridge client (@pelmo/desktop, built from clients/js) loaded by a packaged page and by a
// remote page of the real program, calling through the real page bridge.

#include <pelmo/commands/command_router.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pelmo/config/target.h>
#include <pelmo/testhttp/server.h>
#include <pelmo/testing/test_host.h>

#include "test_files.h"

namespace pelmo::testing {
namespace {

constexpr std::string_view kClientPath = "/pelmo-desktop/";

// The page loads the client's entry module as the web application's build would.
std::string clientPage(std::string_view title) {
  return "<!DOCTYPE html><title>" + std::string(title) + "</title><script>window.pelmoLoaded = import('" +
         std::string(kClientPath) + "index.js');</script>";
}

// Each module of the built client, by file name.
std::vector<std::pair<std::string, std::string>> clientModules() {
  std::vector<std::pair<std::string, std::string>> modules;
  for (const auto& entry : std::filesystem::directory_iterator(PELMO_JS_CLIENT_DIR)) {
    if (entry.path().extension() != ".js") continue;
    auto text = readFile(entry.path());
    if (text) modules.emplace_back(entry.path().filename().string(), std::move(*text));
  }
  return modules;
}

// Page values compared without regard to member order.
nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

TEST(JsClientInTheProgram, CallsThroughTheBridgeFromAPackagedAndFromARemotePage) {
  const auto modules = clientModules();
  ASSERT_FALSE(modules.empty()) << "no built client in " << PELMO_JS_CLIENT_DIR;

  TestHostOptions options;
  options.assets = std::make_shared<TestAssets>();
  options.assets->addHtml("/index.html", clientPage("local"));
  for (const auto& [name, text] : modules) options.assets->addFile(std::string(kClientPath) + name, text);
  options.configure = [](host::HostBuilder& builder) {
    auto router = std::make_shared<commands::CommandRouter>(commands::CommandSettings{&config::currentTarget(), "/bin/false"});
    builder.setCommandHandler([router](host::Invocation& call) {
      if (call.identifier.starts_with("plugin:")) return false;
      return router->route(call);
    });
  };
  TestHost host(std::move(options));
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());

  auto info = host.evaluate("const pelmo = await window.pelmoLoaded; return [pelmo.isPelmo(), await pelmo.getAppInfo()];", 20s);
  ASSERT_TRUE(info.ok()) << info.error();
  const auto& target = config::currentTarget();
  EXPECT_EQ(unordered(*info), nlohmann::json::parse(R"([true, {"version": "1.0.0", "name": "pelmo-desktop", "platform": ")" +
                               std::string(target.platform) + R"(", "arch": ")" + std::string(target.arch) + "\"}]"));

  // A listener and a one-time listener; emit and emitTo reach both; after both stop, the page's
  // listener table holds nothing for the name.
  auto events = host.evaluate(R"(
    const pelmo = await window.pelmoLoaded;
    const got = [];
    const unlisten = await pelmo.listen('venta:cerrada', (e) => got.push(e.payload));
    const first = new Promise((resolve) => pelmo.once('venta:cerrada', (e) => resolve(e)));
    await pelmo.emit('venta:cerrada', {total: 1250});
    await pelmo.emitTo('main', 'venta:cerrada', {total: 7});
    const onceEvent = await first;
    while (got.length < 2) await new Promise((resolve) => setTimeout(resolve, 10));
    await unlisten();
    const table = window.__internal_unstable_listeners_object_id__['venta:cerrada'];
    return {got, once: [onceEvent.event, onceEvent.payload], left: Object.getOwnPropertyNames(table)};
  )", 20s);
  ASSERT_TRUE(events.ok()) << events.error();
  EXPECT_EQ(unordered(*events), nlohmann::json::parse(R"({"got": [{"total": 1250}, {"total": 7}],
                                     "once": ["venta:cerrada", {"total": 1250}], "left": []})"));

  // Refusals equal the client's texts: a command the permission set grants no page, and a
  // granted one that no service of this host implements.
  const std::string refusals = R"(
    const pelmo = await window.pelmoLoaded;
    const reason = (promise) => promise.then(() => 'resolved', (e) => e);
    const acl = await reason(pelmo.invoke('plugin:shell|execute'));
    const missing = await reason(pelmo.invoke('plugin:notification|show'));
    const info = await reason(pelmo.getAppInfo());
    const listen = await reason(pelmo.listen('venta:cerrada', () => {}));
    return {
      acl: [acl, acl === pelmo.notAllowedByAcl('plugin:shell|execute')],
      missing: [missing, missing === pelmo.commandNotFound('plugin:notification|show')],
      info: [info === pelmo.notAllowedByAcl('get_app_info')],
      listen: [listen === pelmo.notAllowedByAcl('plugin:event|listen')],
    };
  )";
  auto local = host.evaluate(refusals, 20s);
  ASSERT_TRUE(local.ok()) << local.error();
  EXPECT_EQ((*local)["acl"], Json::parse(R"(["Command plugin:shell|execute not allowed by ACL", true])"));
  EXPECT_EQ((*local)["missing"], Json::parse(R"(["Command show not found", true])"));
  EXPECT_EQ((*local)["info"], Json::parse("[false]"));
  EXPECT_EQ((*local)["listen"], Json::parse("[false]"));

  // The web application loads the same client from its own origin: it runs inside Pelmo, and
  // the permission set refuses it every call.
  testhttp::Server server;
  server.route("/", testhttp::Response::text(200, clientPage("remote"), "text/html"));
  for (const auto& [name, text] : modules) {
    server.route(std::string(kClientPath) + name, testhttp::Response::text(200, text, "text/javascript"));
  }
  host.navigate(server.baseUrl() + "/");
  ASSERT_TRUE(host.waitForLoad(2));
  auto remote = host.evaluate(refusals, 20s);
  ASSERT_TRUE(remote.ok()) << remote.error();
  EXPECT_EQ((*remote)["info"], Json::parse("[true]"));
  EXPECT_EQ((*remote)["listen"], Json::parse("[true]"));
  EXPECT_EQ((*remote)["acl"][1], true);
  auto isPelmo = host.evaluate("return (await window.pelmoLoaded).isPelmo();");
  ASSERT_TRUE(isPelmo.ok()) << isPelmo.error();
  EXPECT_EQ(*isPelmo, true);
}

}  // namespace
}  // namespace pelmo::testing
