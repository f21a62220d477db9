// The bridge's own work for one small call, with no web view behind it: from the text or
// request the backend hands over to the reply (the message's reply text, or the response), for
// a program command answered at once, under the shipped permission set. The web view's part
// of a round trip is in pelmo_bridge_bench; this shows what the bridge adds on the main thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <pelmo/bridge/bridge.h>
#include <pelmo/config/access_policy.h>
#include <pelmo/testing/inert_app.h>

#include "fakes.h"

namespace {

using namespace pelmo;
using bridge::testing::FakeWebView;
using bridge::testing::FakeWindow;

constexpr std::string_view kKey = "d2b0c7a41f3e49b8a6c5e1f07d9a3b42";

struct Setup {
  testing::InertApp app;
  std::unique_ptr<host::PageBridge> bridge;

  Setup() {
    auto policy = config::buildAccessPolicy();
    if (!policy.ok()) std::abort();
    bridge::BridgeSetup setup;
    setup.invokeKey = std::string(kKey);
    setup.app = &app;
    setup.policy = std::make_shared<const config::AccessPolicy>(std::move(*policy));
    setup.commandHandler = [](host::Invocation& call) {
      if (call.identifier != "ping") return false;
      call.responder.resolve(nullptr);
      return true;
    };
    bridge = bridge::makePageBridge(std::move(setup));
  }
};

// The text the page's transport posts for `invoke('ping')`.
std::string channelText(std::uint32_t id) {
  return "{\"cmd\":\"ping\",\"callback\":" + std::to_string(id) + ",\"error\":" + std::to_string(id + 1) +
         ",\"payload\":{},\"options\":{\"customProtocolIpcBlocked\":false},\"__PELMO_INVOKE_KEY__\":\"" +
         std::string(kKey) + "\"}";
}

std::shared_ptr<FakeWebView> localPage() {
  return std::make_shared<FakeWebView>("main", std::make_shared<FakeWindow>("main"), "pelmo-app://localhost/index.html");
}

void channelMessage(benchmark::State& state) {
  Setup setup;
  auto webview = localPage();
  std::uint32_t id = 3000000000u;
  long answered = 0;
  for (auto _ : state) {
    setup.bridge->handleChannelMessage(webview, channelText(id), [&answered](std::string) { ++answered; });
    id += 2;
  }
  if (answered != static_cast<long>(state.iterations())) state.SkipWithError("a call was not answered with one reply");
}
BENCHMARK(channelMessage);

void ipcRequest(benchmark::State& state) {
  Setup setup;
  auto webview = localPage();
  long answered = 0;
  std::uint32_t id = 3000000000u;
  for (auto _ : state) {
    host::IpcRequest request;
    request.method = "POST";
    request.uri = "ipc://localhost/ping";
    request.headers = {{"Content-Type", "application/json"},
                       {"Pelmo-Callback", std::to_string(id)},
                       {"Pelmo-Error", std::to_string(id + 1)},
                       {"Pelmo-Invoke-Key", std::string(kKey)},
                       {"Origin", "pelmo-app://localhost"}};
    request.body = {'{', '}'};
    setup.bridge->handleIpcRequest(webview, std::move(request), [&answered](host::IpcResponse response) {
      benchmark::DoNotOptimize(response.body.data());
      ++answered;
    });
    id += 2;
  }
  if (answered != static_cast<long>(state.iterations())) state.SkipWithError("a call was not answered");
}
BENCHMARK(ipcRequest);

}  // namespace

BENCHMARK_MAIN();
