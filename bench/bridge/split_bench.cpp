// Where a small message-channel round trip of the bridge spends its time over the floor's: five
// sides in the bridge host's web view, on a page whose policy blocks the ipc scheme, taking turns
// batch by batch:
//
//   bridge                      `invoke('ping')`, the whole bridge;
//   bridge's messages           page script that only posts the text the bridge's transport would
//                               post for that call, with a callback registered in the bridge's
//                               callback table under a counted id, answered by the bridge and
//                               its reply handed to runCallback as the transport does;
//   bridge's messages, floor    the same page script, answered by the floor with the bridge's
//                               reply text, with no bridge logic;
//   floor, bridge's text        the floor's page script and reply, posting the text of the
//                               bridge's message instead of its own short one;
//   floor                       the floor's own page script and reply.
//
// So the first step is the bridge's page side (invoke, its random ids and two callbacks, the
// transport), the second the bridge's native work, the third the reply through runCallback, the
// fourth the longer message alone. Each side's figure is given over the floor's in the same turn
// (median and 95% interval), with its CPU time per call in this process and in the web processes.
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" ./pelmo_bridge_split_bench [rounds]

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <pelmo/testing/test_host.h>

#include "cpu_time.h"
#include "floor.h"
#include "page_scripts.h"
#include "stats.h"

using pelmo::host::Json;

namespace {

constexpr int kBatch = 500;
constexpr int kBatchesPerRound = 8;
constexpr int kWarmUp = 200;

bool handle(pelmo::host::Invocation& call) {
  if (call.identifier != "ping") return false;
  call.responder.resolve(nullptr);
  return true;
}

// Page script that posts the bridge's message for `invoke('ping')` to `handler`, with the reply's
// callback in the bridge's table.
std::string bridgeMessages(const std::string& handler, const std::string& invokeKey) {
  return R"(
    const callbacks = window.__PELMO__.callbacks;
    const post = window.webkit.messageHandlers.)" + handler + R"(;
    const end = ',"payload":{},"options":{"customProtocolIpcBlocked":true},"__PELMO_INVOKE_KEY__":' +
        JSON.stringify()" + Json(invokeKey).dump() + R"() + '}';
    let next = 1;
    const call = () => new Promise((resolve) => {
      const id = next++;
      const error = next++;
      callbacks[id] = (value) => { delete callbacks[id]; delete callbacks[error]; resolve(value); };
      post.postMessage('{"cmd":"ping","callback":' + id + ',"error":' + error + end).then((reply) =>
          window.__PELMO__.runCallback(reply.charCodeAt(0) === 49 ? id : error, JSON.parse(reply.slice(1))));
    });)";
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  gtk_init(&argc, &argv);

  std::string invokeKey;
  pelmo::testing::TestHostOptions options;
  options.assets = pelmo::testing::TestAssets::withStartPage("http://127.0.0.1:9/");
  options.assets->addHtml("/blocked.html", pelmo::bench::kBlockedPage);
  options.configure = [&](pelmo::host::HostBuilder& builder) {
    builder.setCommandHandler(handle);
    invokeKey = builder.invokeKey();
  };
  pelmo::testing::TestHost host(std::move(options));
  if (!host.started() || !host.waitForLoad()) {
    std::fprintf(stderr, "host did not start: %s\n", host.error().c_str());
    return 1;
  }
  pelmo::bench::Floor floor(host.native().webContext(), host.webView());

  const std::vector<std::pair<const char*, std::string>> sides = {
      {"bridge", "const b = window.__PELMO__; const call = () => b.invoke('ping');"},
      {"bridge's messages", bridgeMessages("pelmoIpc", invokeKey)},
      {"bridge's messages, floor", bridgeMessages("floorBridgeShaped", invokeKey)},
      {"floor, bridge's text", R"(
    const channel = window.webkit.messageHandlers.floorReply;
    const text = '{"cmd":"ping","callback":1234567890,"error":1234567891,"payload":{},"options":{"customProtocolIpcBlocked":true},"__PELMO_INVOKE_KEY__":' + JSON.stringify()" + Json(invokeKey).dump() + R"() + '}';
    const call = () => channel.postMessage(text).then((reply) => JSON.parse(reply));)"},
      {"floor", pelmo::bench::Floor::kSmallReplyCall},
  };
  const int count = static_cast<int>(sides.size());
  const int floorSide = count - 1;
  std::vector<std::string> setups;
  for (const auto& side : sides) setups.push_back(side.second);
  const std::string setup = pelmo::bench::setupScript(setups, kWarmUp);

  std::vector<std::vector<double>> latency(count), overFloor(count);
  std::vector<pelmo::bench::CpuTime> cpu(count);
  std::vector<long long> calls(count, 0);
  for (int round = 0; round < rounds; ++round) {
    int before = host.loadsFinished();
    host.navigate("pelmo-app://localhost/blocked.html");
    if (!host.waitForLoad(before + 1)) {
      std::fprintf(stderr, "the page did not load\n");
      return 1;
    }
    auto ready = host.evaluate(setup, std::chrono::seconds(120));
    if (!ready.ok()) {
      std::fprintf(stderr, "setup failed: %s\n", ready.error().c_str());
      return 1;
    }
    for (int batch = 0; batch < kBatchesPerRound; ++batch) {
      // Forwards and backwards in turn, starting one side further on every second turn, so that
      // no side always follows the same other side.
      const int turnNumber = round * kBatchesPerRound + batch;
      std::vector<double> turn(count);
      for (int step = 0; step < count; ++step) {
        int index = (turnNumber % 2 == 0 ? step : count - 1 - step);
        index = (index + turnNumber / 2) % count;
        auto before = pelmo::bench::CpuTime::now();
        auto result = host.evaluate(pelmo::bench::batchScript(index, kBatch), std::chrono::seconds(120));
        cpu[index] += pelmo::bench::CpuTime::now() - before;
        calls[index] += kBatch;
        if (!result.ok() || !result->is_number()) {
          std::fprintf(stderr, "%s failed: %s\n", sides[index].first,
                       result.ok() ? result->dump().c_str() : result.error().c_str());
          return 1;
        }
        turn[index] = result->get<double>();
        latency[index].push_back(turn[index]);
      }
      for (int side = 0; side < count; ++side) overFloor[side].push_back(turn[side] / turn[floorSide]);
    }
  }

  std::printf("%-28s %10s   %-38s %s\n", "small invoke, message channel", "median", "over the floor, median [95% interval]",
              "CPU per call, UI + web processes");
  for (int side = 0; side < count; ++side) {
    auto interval = pelmo::bench::medianInterval(overFloor[side]);
    const double perCall = 1000.0 * static_cast<double>(calls[side]);
    std::printf("%-28s %7.3f ms   %5.3fx [%5.3f, %5.3f]                %7.1f + %7.1f us\n", sides[side].first,
                pelmo::bench::quantile(latency[side], 0.5), pelmo::bench::quantile(overFloor[side], 0.5),
                interval.first, interval.second, static_cast<double>(cpu[side].ui) / perCall,
                static_cast<double>(cpu[side].web) / perCall);
  }
  return 0;
}
