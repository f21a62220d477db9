// Page-bridge round trips against the floor of the same round trips with no bridge logic,
// measured twice: in a bare web view of its own, and through handlers added to the bridge
// host's own web view and context (same page, same settings, only the bridge taken away):
// small-call latency over the ipc scheme and over the message channel, 1 MiB of raw bytes
// page to native (request body) and native to page (channel data fetched by the page).
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" ./pelmo_bridge_bench [calls per round] [rounds]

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

// Measurement scripts; `call()` is one round trip, defined per side. The page clock of WebKit
// has a resolution of 1 ms, so latency is timed over batches of sequential calls: the median
// and the 99th percentile are those of the per-call time of each batch.
constexpr int kBatch = 50;

std::string latencyScript(const std::string& setup, int rounds) {
  return setup + R"(
    for (let i = 0; i < 200; i++) await call();
    const samples = [];
    for (let i = 0; i < )" + std::to_string(rounds / kBatch) + R"(; i++) {
      const t = performance.now();
      for (let j = 0; j < )" + std::to_string(kBatch) + R"(; j++) await call();
      samples.push((performance.now() - t) / )" + std::to_string(kBatch) + R"();
    }
    samples.sort((a, b) => a - b);
    return { median: samples[samples.length >> 1], p99: samples[Math.floor(samples.length * 0.99)] };)";
}

std::string throughputScript(const std::string& setup, int rounds, int mibPerRound) {
  return setup + R"(
    for (let i = 0; i < 3; i++) await call();
    const t = performance.now();
    for (let i = 0; i < )" + std::to_string(rounds) + R"(; i++) await call();
    const seconds = (performance.now() - t) / 1000;
    return { mibPerSecond: )" + std::to_string(rounds * mibPerRound) + R"( / seconds };)";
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
  auto inSameView = [&](const std::string& page, const std::string& script) {
    if (!open("pelmo-app://localhost" + page)) return Json{{"error", "load"}};
    // The floor's scheme is not blocked by the page's policy: the same-view floor always uses it.
    auto result = host.evaluate(script, std::chrono::seconds(300));
    return result.ok() ? *result : Json{{"error", result.error()}};
  };

  // Each scenario runs in alternating rounds, bridge then floor, so that drift in the load of
  // the machine hits both sides alike; the figure is the median over the rounds.
  struct Scenario {
    const char* name;
    std::string page;
    std::string bridgeScript, floorScript;
    const char* measure;  // "median" (ms per call) or "mibPerSecond"
  };
  const Scenario scenarios[] = {
      {"small invoke, ipc scheme", "/bench.html", latencyScript(kBridgeSmall, rounds), latencyScript(kFloorSmallIpc, rounds),
       "median"},
      {"small invoke, message channel", "/blocked.html", latencyScript(kBridgeSmall, rounds),
       latencyScript(kFloorSmallChannel, rounds), "median"},
      {"1 MiB page to native (ipc body)", "/bench.html", throughputScript(kBridgeUp, 100, 1),
       throughputScript(kFloorUp, 100, 1), "mibPerSecond"},
      {"1 MiB native to page (channel data)", "/bench.html", throughputScript(kBridgeDown, 4, kPushCount),
       throughputScript(kFloorDown, 4, kPushCount), "mibPerSecond"},
  };
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::printf("%-38s %22s %22s %22s %8s %8s\n", "round trip", "bridge", "floor, own view", "floor, same view",
              "ratio", "ratio");
  for (const auto& scenario : scenarios) {
    std::vector<double> values[3], p99[3];
    bool failed = false;
    for (int round = 0; round < roundsPerScenario && !failed; ++round) {
      Json results[3] = {bridge(scenario.page, scenario.bridgeScript), ownView.run(scenario.floorScript),
                         inSameView("/bench.html", scenario.floorScript)};
      for (int side = 0; side < 3; ++side) {
        if (results[side].contains("error")) {
          std::printf("%-38s failed (side %d): %s\n", scenario.name, side, results[side].dump().c_str());
          failed = true;
          break;
        }
        values[side].push_back(results[side][scenario.measure]);
        if (results[side].contains("p99")) p99[side].push_back(results[side]["p99"]);
      }
    }
    if (failed) continue;
    double b = median(values[0]), own = median(values[1]), same = median(values[2]);
    if (!p99[0].empty()) {
      std::printf("%-38s %8.3f ms p99 %6.3f %8.3f ms p99 %6.3f %8.3f ms p99 %6.3f %7.2fx %7.2fx\n", scenario.name, b,
                  median(p99[0]), own, median(p99[1]), same, median(p99[2]), b / own, b / same);
    } else {
      std::printf("%-38s %16.1f MiB/s %16.1f MiB/s %16.1f MiB/s %7.2fx %7.2fx\n", scenario.name, b, own, same,
                  b / own, b / same);
    }
  }
  return 0;
}
