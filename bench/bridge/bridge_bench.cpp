// Page-bridge round trips against the floor of the same round trips with no bridge logic,
// measured twice: in a bare web view of its own, and through handlers added to the bridge
// host's own web view and context (same page, same settings, only the bridge taken away):
// small-call latency (the bridge's message channel against a bare script message and its
// reply), 1 MiB of raw bytes page to native (the request body of the ipc scheme against a bare
// POST) and native to page (channel messages against bare evaluated scripts that the engine
// decodes from base64). pelmo_bridge_sweep_bench covers every size from 64 B to 4 MiB.
//
// The three sides (the bridge, the floor in its own view, the floor in the bridge's view) take
// turns batch by batch, so that drift in the load of the machine hits them alike; each round
// loads the pages afresh, and the figures are taken over the batches of all rounds. Under each
// scenario a line gives each side's CPU time per call in this process and in the web processes,
// which scatters far less than latency and shows in which process a difference lies.
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" ./pelmo_bridge_bench [calls per round and side] [rounds] [only]
//
// With a third argument only the scenarios whose name contains it run. Runs scatter less when the
// whole run is held to a few cores (`taskset -c 4-7` before the command): the web processes
// inherit the set, so the processes of one round trip then stay near each other.

#include <algorithm>
#include <cstdio>
#include <vector>
#include <cstdlib>
#include <string>

#include <pelmo/bridge/channel.h>
#include <pelmo/testing/test_host.h>

#include "cpu_time.h"
#include "floor.h"
#include "page_scripts.h"
#include "stats.h"

using pelmo::bench::batchScript;
using pelmo::bench::medianInterval;
using pelmo::bench::quantile;
using pelmo::bench::setupScript;
using pelmo::host::Json;

namespace {

const char* kPage = "<!doctype html><html><body>bench</body></html>";
constexpr int kMib = 1 << 20;
constexpr int kPushCount = 32;

// Latency is the per-call time of a batch (median and 99th percentile over the batches),
// throughput the MiB per second of a batch (median). A batch of 500 small calls lasts over
// 100 ms, so the step of the page clock (1 ms) is under 1% of it.
constexpr int kBatch = 500;

// The sides take turns in all six orders, so that each follows each of the others as often
// as it precedes it: what a batch leaves behind (a busy process, cold caches) hits all alike.
constexpr int kTurnOrders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};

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

const std::string kFloorSmall = pelmo::bench::Floor::kSmallReplyCall;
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
      window.webkit.messageHandlers.floor.postMessage('Peb)" + std::to_string(kPushCount) + ":" + std::to_string(kMib) + R"(');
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
      {"small invoke (message channel)", "/bench.html", kBridgeSmall, kFloorSmall, rounds, kBatch, 200, 0},
      {"1 MiB page to native (ipc body)", "/bench.html", kBridgeUp, kFloorUp, 200, 10, 3, 1},
      {"1 MiB native to page (channel messages)", "/bench.html", kBridgeDown, kFloorDown, 16, 2, 1, kPushCount},
  };
  std::printf("%-38s %22s %22s %22s %8s %8s\n", "round trip", "bridge", "floor, own view", "floor, same view",
              "ratio", "ratio");
  for (const auto& scenario : scenarios) {
    if (std::string(scenario.name).find(only) == std::string::npos) continue;
    // Sides: 0 the bridge, 1 the floor in its own view, 2 the floor in the bridge's view. The
    // three take turns batch by batch, in all six orders in turn, so that drift in the load of
    // the machine hits all of them alike.
    std::vector<double> samples[3];
    // The bridge's figure over each floor's in the same batch turn: the three batches of a
    // turn run within a second, so drift in the machine's speed over the run cancels out.
    std::vector<double> paired[2];
    pelmo::bench::CpuTime cpu[3];
    long long calls[3] = {0, 0, 0};
    std::string failure;
    const int batches = std::max(1, scenario.calls / scenario.batch);
    for (int round = 0; round < roundsPerScenario && failure.empty(); ++round) {
      Json shared = bridge(scenario.page, setupScript({scenario.bridgeSetup, scenario.floorSetup}, scenario.warmUp));
      Json own = ownView.run(setupScript({scenario.floorSetup}, scenario.warmUp));
      if (shared.contains("error") || own.contains("error")) {
        failure = shared.dump() + " " + own.dump();
        break;
      }
      for (int batch = 0; batch < batches && failure.empty(); ++batch) {
        for (int turn = 0; turn < 3; ++turn) {
          int index = kTurnOrders[(round * batches + batch) % 6][turn];
          Json result;
          auto before = pelmo::bench::CpuTime::now();
          if (index == 1) {
            result = ownView.run(batchScript(0, scenario.batch, scenario.mibPerCall), std::chrono::seconds(300));
          } else {
            auto evaluated = host.evaluate(batchScript(index == 0 ? 0 : 1, scenario.batch, scenario.mibPerCall),
                                           std::chrono::seconds(300));
            result = evaluated.ok() ? *evaluated : Json{{"error", evaluated.error()}};
          }
          cpu[index] += pelmo::bench::CpuTime::now() - before;
          calls[index] += scenario.batch;
          if (!result.is_number()) {
            failure = result.dump();
            break;
          }
          samples[index].push_back(result.get<double>());
        }
        if (failure.empty()) {
          double bridgeFigure = samples[0].back();
          paired[0].push_back(bridgeFigure / samples[1].back());
          paired[1].push_back(bridgeFigure / samples[2].back());
        }
      }
    }
    if (!failure.empty()) {
      std::printf("%-38s failed: %s\n", scenario.name, failure.c_str());
      continue;
    }
    double b = quantile(samples[0], 0.5), own = quantile(samples[1], 0.5), same = quantile(samples[2], 0.5);
    if (scenario.mibPerCall == 0) {
      std::printf("%-38s %8.3f ms p99 %6.3f %8.3f ms p99 %6.3f %8.3f ms p99 %6.3f %7.2fx %7.2fx\n", scenario.name, b,
                  quantile(samples[0], 0.99), own, quantile(samples[1], 0.99), same, quantile(samples[2], 0.99),
                  b / own, b / same);
    } else {
      std::printf("%-38s %16.1f MiB/s %16.1f MiB/s %16.1f MiB/s %7.2fx %7.2fx\n", scenario.name, b, own, same,
                  b / own, b / same);
    }
    auto perCall = [&](int side, long long ns) {
      return static_cast<double>(ns) / 1000.0 / static_cast<double>(calls[side]);
    };
    std::printf("%-38s", "  ratio per turn, median [95% interval]");
    for (const auto& ratios : paired) {
      auto interval = medianInterval(ratios);
      std::printf("   %5.2fx [%4.2f, %4.2f]", quantile(ratios, 0.5), interval.first, interval.second);
    }
    std::printf("\n");
    std::printf("%-38s", "  CPU per call, UI + web processes");
    for (int side = 0; side < 3; ++side) {
      std::printf(" %11.1f + %5.1f us", perCall(side, cpu[side].ui), perCall(side, cpu[side].web));
    }
    std::printf("\n");
  }
  return 0;
}
