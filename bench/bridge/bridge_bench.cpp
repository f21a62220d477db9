// Page-bridge round trips against the floor of the same round trips with no bridge logic,
// measured twice: in a bare web view of its own, and through handlers added to the bridge
// host's own web view and context (same page, same settings, only the bridge taken away):
// small-call latency over the ipc scheme and over the message channel, 1 MiB of raw bytes
// page to native (request body) and native to page (channel data fetched by the page).
//
// The bridge and the same-view floor run in one page script, batch about batch with the order
// swapped every round, so that drift in the load of the machine hits both alike; the own-view
// floor runs in its own view between those runs.
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" ./pelmo_bridge_bench [calls per round] [rounds] [only]
//
// With a third argument only the scenarios whose name contains it run.

#include <algorithm>
#include <cstdio>
#include <vector>
#include <cstdlib>
#include <string>

#include <pelmo/bridge/channel.h>
#include <pelmo/testing/test_host.h>

#include "floor.h"

using pelmo::host::Json;

namespace {

const char* kPage = "<!doctype html><html><body>bench</body></html>";
const char* kBlockedPage =
    "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"connect-src 'self'\">"
    "</head><body>bench</body></html>";
constexpr int kMib = 1 << 20;
constexpr int kPushCount = 32;

// Measurement scripts. Each side's setup defines `call()`, one round trip. The page clock of
// WebKit has a resolution of 1 ms, so calls are timed in batches: latency is the per-call time
// of a batch (median and 99th percentile over the batches), throughput the MiB per second of
// a batch (median). `sides` is the list of calls measured against each other in one run.
constexpr int kBatch = 200;

std::string side(const std::string& setup) { return "(() => {" + setup + "\n return call; })()"; }

std::string measureScript(const std::vector<std::string>& setups, int calls, int batch, int warmUp, double mibPerCall) {
  std::string sides;
  for (const auto& setup : setups) sides += side(setup) + ",\n";
  return "const sides = [" + sides + "];" + R"(
    const batch = )" + std::to_string(batch) + R"(, rounds = Math.max(1, Math.floor()" + std::to_string(calls) +
         R"( / batch)), mib = )" + std::to_string(mibPerCall) + R"(;
    for (const call of sides) for (let i = 0; i < )" + std::to_string(warmUp) + R"(; i++) await call();
    const samples = sides.map(() => []);
    for (let round = 0; round < rounds; round++) {
      for (let k = 0; k < sides.length; k++) {
        const index = (k + round) % sides.length;
        const call = sides[index];
        const t = performance.now();
        for (let j = 0; j < batch; j++) await call();
        const ms = (performance.now() - t) / batch;
        samples[index].push(mib > 0 ? mib * 1000 / ms : ms);
      }
    }
    return samples.map((list) => {
      list.sort((a, b) => a - b);
      return { median: list[list.length >> 1], p99: list[Math.min(list.length - 1, Math.floor(list.length * 0.99))] };
    });)";
}

const std::string kBridgeSmall = "const b = window.__PELMO__; const call = () => b.invoke('ping');";
const std::string kBridgeUp =
    "const b = window.__PELMO__; const data = new Uint8Array(" + std::to_string(kMib) +
    "); const call = () => b.invoke('sink', data);";
const std::string kBridgeDown = R"(
    const b = window.__PELMO__;
    const call = () => new Promise((resolve) => {
      let got = 0;
      const id = b.transformCallback((m) => {
        if (m.end) return;
        if (m.message.byteLength !== )" + std::to_string(kMib) + R"() throw new Error('short');
        if (++got === )" + std::to_string(kPushCount) + R"() { b.unregisterCallback(id); resolve(); }
      });
      b.invoke('push', { onEvent: '__CHANNEL__:' + id });
    });)";

const std::string kFloorSmallIpc = R"(
    const call = async () => {
      const r = await fetch('floor://localhost/call', { method: 'POST', body: '{}', headers: {
          'Content-Type': 'application/json', 'X-Callback': '1', 'X-Error': '2', 'X-Key': 'k' } });
      const ok = r.headers.get('X-Status') === 'ok';
      return JSON.parse(await r.text());
    };)";
const std::string kFloorSmallChannel = R"(
    const pending = new Map();
    let next = 1;
    window.__floorCallback = (id, value) => { const f = pending.get(id); pending.delete(id); f(value); };
    const call = () => new Promise((resolve) => {
      const id = next++;
      pending.set(id, resolve);
      window.webkit.messageHandlers.floor.postMessage(JSON.stringify({ id, cmd: 'ping', payload: {} }));
    });)";
const std::string kFloorUp = R"(
    const data = new Uint8Array()" + std::to_string(kMib) + R"();
    const call = async () => {
      const r = await fetch('floor://localhost/call', { method: 'POST', body: data, headers: {
          'Content-Type': 'application/octet-stream', 'X-Callback': '1', 'X-Error': '2', 'X-Key': 'k' } });
      return JSON.parse(await r.text());
    };)";
const std::string kFloorDown = R"(
    const call = () => new Promise((resolve) => {
      let got = 0;
      window.__floorGot = (i, buffer) => {
        if (buffer.byteLength !== )" + std::to_string(kMib) + R"() throw new Error('short');
        if (++got === )" + std::to_string(kPushCount) + R"() resolve();
      };
      window.webkit.messageHandlers.floor.postMessage('{"push":)" + std::to_string(kPushCount) + R"(}');
    });)";

bool handle(pelmo::host::Invocation& call) {
  if (call.identifier == "ping" || call.identifier == "sink") {
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.identifier == "push") {
    auto channel = pelmo::bridge::Channel::fromArg(call, "onEvent");
    if (!channel) {
      call.responder.reject(channel.error());
      return true;
    }
    call.app->spawn([channel = *channel, responder = call.responder] {
      for (int i = 0; i < kPushCount; ++i) channel.sendBytes(pelmo::host::Bytes(kMib, 7));
      channel.end();
      responder.resolve(nullptr);
    });
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  int roundsPerScenario = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string only = argc > 3 ? argv[3] : "";
  gtk_init(&argc, &argv);

  pelmo::testing::TestHostOptions options;
  auto& csp = options.config.settings.security.contentSecurityPolicy;
  std::string policy = csp.value_or("");
  auto at = policy.find("connect-src 'self'");
  if (at != std::string::npos) policy.insert(at + 18, " ipc: floor:");
  csp = policy;
  options.assets = pelmo::testing::TestAssets::withStartPage("http://127.0.0.1:9/");
  options.assets->addHtml("/bench.html", kPage);
  options.assets->addHtml("/blocked.html", kBlockedPage);
  options.configure = [](pelmo::host::HostBuilder& builder) { builder.setCommandHandler(handle); };
  pelmo::testing::TestHost host(std::move(options));
  if (!host.started() || !host.waitForLoad()) {
    std::fprintf(stderr, "host did not start: %s\n", host.error().c_str());
    return 1;
  }
  auto open = [&](const std::string& url) {
    int before = host.loadsFinished();
    host.navigate(url);
    return host.waitForLoad(before + 1);
  };
  auto bridge = [&](const std::string& page, const std::string& script) {
    if (!open("pelmo-app://localhost" + page)) return Json{{"error", "load"}};
    auto result = host.evaluate(script, std::chrono::seconds(300));
    return result.ok() ? *result : Json{{"error", result.error()}};
  };

  pelmo::bench::Floor ownView;
  if (!ownView.load()) {
    std::fprintf(stderr, "floor page did not load\n");
    return 1;
  }
  pelmo::bench::Floor sameView(host.native().webContext(), host.webView());

  struct Scenario {
    const char* name;
    std::string page;
    std::string bridgeSetup, floorSetup;
    int calls, batch, warmUp;
    double mibPerCall;  // 0 for a latency figure
  };
  const Scenario scenarios[] = {
      {"small invoke, ipc scheme", "/bench.html", kBridgeSmall, kFloorSmallIpc, rounds, kBatch, 200, 0},
      {"small invoke, message channel", "/blocked.html", kBridgeSmall, kFloorSmallChannel, rounds, kBatch, 200, 0},
      {"1 MiB page to native (ipc body)", "/bench.html", kBridgeUp, kFloorUp, 200, 10, 3, 1},
      {"1 MiB native to page (channel data)", "/bench.html", kBridgeDown, kFloorDown, 16, 2, 1, kPushCount},
  };
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::printf("%-38s %22s %22s %22s %8s %8s\n", "round trip", "bridge", "floor, own view", "floor, same view",
              "ratio", "ratio");
  for (const auto& scenario : scenarios) {
    if (std::string(scenario.name).find(only) == std::string::npos) continue;
    // Sides: 0 the bridge, 1 the floor in its own view, 2 the floor in the bridge's view.
    std::vector<double> values[3], p99[3];
    bool failed = false;
    const std::string together =
        measureScript({scenario.bridgeSetup, scenario.floorSetup}, scenario.calls, scenario.batch, scenario.warmUp,
                      scenario.mibPerCall);
    const std::string alone =
        measureScript({scenario.floorSetup}, scenario.calls, scenario.batch, scenario.warmUp, scenario.mibPerCall);
    for (int round = 0; round < roundsPerScenario && !failed; ++round) {
      Json shared = bridge(scenario.page, together);
      Json own = ownView.run(alone);
      if (shared.contains("error") || own.contains("error")) {
        std::printf("%-38s failed: %s %s\n", scenario.name, shared.dump().c_str(), own.dump().c_str());
        failed = true;
        break;
      }
      const Json* results[3] = {&shared[0], &own[0], &shared[1]};
      for (int index = 0; index < 3; ++index) {
        values[index].push_back((*results[index])["median"]);
        p99[index].push_back((*results[index])["p99"]);
      }
    }
    if (failed) continue;
    double b = median(values[0]), own = median(values[1]), same = median(values[2]);
    if (scenario.mibPerCall == 0) {
      std::printf("%-38s %8.3f ms p99 %6.3f %8.3f ms p99 %6.3f %8.3f ms p99 %6.3f %7.2fx %7.2fx\n", scenario.name, b,
                  median(p99[0]), own, median(p99[1]), same, median(p99[2]), b / own, b / same);
    } else {
      std::printf("%-38s %16.1f MiB/s %16.1f MiB/s %16.1f MiB/s %7.2fx %7.2fx\n", scenario.name, b, own, same,
                  b / own, b / same);
    }
  }
  return 0;
}
