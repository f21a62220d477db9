// Payload sweeps of the page bridge, 64 B to 4 MiB, against the two ways the engine itself
// offers at each size, the three sides taking turns batch by batch in all six orders:
//
//   calls     page to program: a JSON payload of the size (the characters of its text) or raw
//             bytes of the size, answered null; program to page: a small call answered with
//             JSON text or bytes of the size.
//               bridge            invoke()
//               scheme floor      a bare POST to a custom scheme
//               message floor     a bare script message and its reply (bytes as base64, decoded)
//   channel   program to page: 16 messages of the size (JSON text, bytes) on one channel.
//               bridge            a channel of the bridge
//               fetch floor       each message announced by an evaluated script and fetched from
//                                 a custom scheme, as the channel-data command does
//               evaluated floor   each message evaluated in the page (bytes as base64 that the
//                                 engine decodes)
//
// The floors run in a bare web view of their own (sandboxed, ephemeral, no bridge logic). For
// each size: the median per call (and MiB/s), the bridge's figure over the faster floor's
// within each turn (median and a 95% interval; the machine's drift over the run cancels out),
// and a second line with each side's CPU time per call in this process and in the web and
// network processes, which a loaded machine moves far less than it moves latency.
//
// With the mode "paths" the three sides are the bridge itself, each held to one way: the message
// channel with its answers in the reply and channel messages evaluated; the scheme with channel
// messages fetched; the channel with its answers fetched. These give the crossovers of the
// target table's Linux row (config/target).
//
// The mode "fresh" is "floors" with every message the evaluated floor sends in a script text of
// its own, as the bridge's are and as real messages are: the engine keeps the code it compiled
// for a script's text, so the plain floor, which repeats the same 16 texts for a size, runs from
// that cache at every turn after the first, where messages whose data differs cannot.
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" ./pelmo_bridge_sweep_bench [turns] [floors|paths|fresh] [only]
//
// Hold the run to a few cores (`taskset -c 4-7`): the web processes inherit the set.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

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

const char* kPage = "<!doctype html><html><body>sweep</body></html>";
constexpr std::size_t kSizes[] = {64, 256, 1024, 4096, 16384, 32768, 65536, 131072, 262144, 524288, 1 << 20, 2 << 20, 4 << 20};
constexpr int kPushCount = 16;
// A batch lasts at least this long (the page clock has a resolution of 1 ms).
constexpr double kBatchMs = 60;
constexpr int kTurnOrders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};

struct Scenario {
  const char* name;
  bool channel;  // channel messages, else calls
  bool json;
  bool up;  // page to program
};
const Scenario kScenarios[] = {
    {"call, JSON, page to program", false, true, true},     {"call, bytes, page to program", false, false, true},
    {"call, JSON, program to page", false, true, false},    {"call, bytes, program to page", false, false, false},
    {"channel, JSON, program to page", true, true, false},  {"channel, bytes, program to page", true, false, false},
};

// Payloads made once per size: {s: "x…"} whose JSON text has the size, and bytes.
const char* kPayloads = R"(
    const payloads = new Map(), arrays = new Map();
    const payloadOf = (n) => { let p = payloads.get(n); if (!p) payloads.set(n, p = { s: 'x'.repeat(n - 8) }); return p; };
    const bytesOf = (n) => { let a = arrays.get(n); if (!a) arrays.set(n, a = new Uint8Array(n).fill(7)); return a; };)";

std::string bridgeSide(const Scenario& s) {
  std::string setup = std::string(kPayloads) + "\nconst b = window.__PELMO__;\n";
  if (s.channel) {
    return setup + R"(
    const call = (n) => new Promise((resolve) => {
      let got = 0;
      const id = b.transformCallback((m) => { if (!m.end && ++got === )" + std::to_string(kPushCount) + R"() { b.unregisterCallback(id); resolve(); } });
      b.invoke('push', { onEvent: '__CHANNEL__:' + id, json: )" + (s.json ? "true" : "false") + R"(, size: n });
    });)";
  }
  if (s.up) return setup + "const call = (n) => b.invoke('sink', " + (s.json ? "payloadOf(n)" : "bytesOf(n)") + ");";
  return setup + "const call = (n) => b.invoke('source', { json: " + (s.json ? "true" : "false") + ", size: n });";
}

// The two floors of a scenario, in the floor's own page.
std::vector<std::string> floorSides(const Scenario& s) {
  std::string setup = std::string(kPayloads) + R"(
    const channel = window.webkit.messageHandlers.floorReply, notices = window.webkit.messageHandlers.floor;)";
  if (s.channel) {
    auto push = [&](const char* way) {
      return setup + R"(
    const call = (n) => new Promise((resolve) => {
      let got = 0;
      window.__floorGot = () => { if (++got === )" + std::to_string(kPushCount) + R"() resolve(); };
      notices.postMessage('P)" + way + (s.json ? "j" : "b") + std::to_string(kPushCount) + R"(:' + n);
    });)";
    };
    return {push("f"), push("e")};
  }
  if (s.up && s.json) {
    return {setup + R"(
    const call = (n) => fetch('floor://localhost/call', { method: 'POST', body: JSON.stringify(payloadOf(n)),
        headers: { 'Content-Type': 'application/json' } }).then((r) => r.json());)",
            setup + "const call = (n) => channel.postMessage('j' + JSON.stringify(payloadOf(n))).then((r) => JSON.parse(r));"};
  }
  if (s.up) {
    return {setup + R"(
    const call = (n) => fetch('floor://localhost/call', { method: 'POST', body: bytesOf(n),
        headers: { 'Content-Type': 'application/octet-stream' } }).then((r) => r.json());)",
            setup + "const call = (n) => channel.postMessage('b' + bytesOf(n).toBase64()).then((r) => JSON.parse(r));"};
  }
  if (s.json) {
    return {setup + "const call = (n) => fetch('floor://localhost/json/' + n, { method: 'POST', body: '{}' }).then((r) => r.json());",
            setup + "const call = (n) => channel.postMessage('J' + n).then((r) => JSON.parse(r));"};
  }
  return {setup + "const call = (n) => fetch('floor://localhost/bytes/' + n, { method: 'POST', body: '{}' }).then((r) => r.arrayBuffer());",
          setup + "const call = (n) => channel.postMessage('B' + n).then((r) => Uint8Array.fromBase64(r).buffer);"};
}

// The bench's commands: "sink" answers null, "source" answers JSON text or bytes of `size`,
// "push" sends 16 messages of `size` on the channel `onEvent` by the host's own rules. All
// answer at once, as the floors do.
bool handle(pelmo::host::Invocation& call, const pelmo::config::BridgeTransportRules& rules) {
  static const std::string text(pelmo::bench::Floor::kMaxPayload, 'x');
  static const pelmo::host::Bytes bytes(pelmo::bench::Floor::kMaxPayload, 7);
  if (call.identifier == "sink") {
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.identifier != "source" && call.identifier != "push") return false;
  const Json& args = std::get<Json>(call.payload);
  const bool json = args.value("json", true);
  const std::size_t size = std::min<std::size_t>(args.value("size", std::size_t{64}), pelmo::bench::Floor::kMaxPayload);
  // JSON text of `size` characters: a string and its two quotes.
  auto jsonValue = [&] { return Json(text.substr(0, size - 2)); };
  auto bytesValue = [&] { return pelmo::host::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)); };
  if (call.identifier == "source") {
    if (json) {
      call.responder.resolve(jsonValue());
    } else {
      call.responder.resolveBytes(bytesValue());
    }
    return true;
  }
  auto id = pelmo::bridge::Channel::parseId(args.value("onEvent", std::string()));
  if (!id) {
    call.responder.reject(id.error());
    return true;
  }
  pelmo::bridge::Channel channel(call.webview, *id, rules);
  for (int i = 0; i < kPushCount; ++i) {
    if (json) {
      channel.send(jsonValue());
    } else {
      channel.sendBytes(bytesValue());
    }
  }
  channel.end();
  call.responder.resolve(nullptr);
  return true;
}

// A host running the bridge by `target`, on a page whose policy admits the ipc and floor schemes.
std::unique_ptr<pelmo::testing::TestHost> startHost(const pelmo::config::TargetConstants& target) {
  pelmo::testing::TestHostOptions options;
  auto& csp = options.config.settings.security.contentSecurityPolicy;
  std::string policy = csp.value_or("");
  auto at = policy.find("connect-src 'self'");
  if (at != std::string::npos) policy.insert(at + 18, " ipc: floor:");
  csp = policy;
  options.assets = pelmo::testing::TestAssets::withStartPage("http://127.0.0.1:9/");
  options.assets->addHtml("/sweep.html", kPage);
  options.target = &target;
  const pelmo::config::BridgeTransportRules rules = target.bridgeTransport;
  options.configure = [rules](pelmo::host::HostBuilder& builder) {
    builder.setCommandHandler([rules](pelmo::host::Invocation& call) { return handle(call, rules); });
  };
  auto host = std::make_unique<pelmo::testing::TestHost>(std::move(options));
  if (!host->started() || !host->waitForLoad()) {
    std::fprintf(stderr, "host did not start: %s\n", host->error().c_str());
    return nullptr;
  }
  return host;
}

bool openPage(pelmo::testing::TestHost& host) {
  int before = host.loadsFinished();
  host.navigate("pelmo-app://localhost/sweep.html");
  return host.waitForLoad(before + 1);
}

// One side: where its page script runs, and its index in that page's sides.
struct Side {
  std::string name;
  std::function<Json(const std::string&)> run;
  int index;
};

Json evaluated(pelmo::testing::TestHost& host, const std::string& script) {
  auto result = host.evaluate(script, std::chrono::seconds(300));
  return result.ok() ? *result : Json{{"error", result.error()}};
}

std::string sizeName(std::size_t size) {
  if (size >= (1 << 20)) return std::to_string(size >> 20) + " MiB";
  if (size >= 1024) return std::to_string(size >> 10) + " KiB";
  return std::to_string(size) + " B";
}

}  // namespace

int main(int argc, char** argv) {
  const int turns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
  const bool paths = argc > 2 && std::string(argv[2]) == "paths";
  const bool fresh = argc > 2 && std::string(argv[2]) == "fresh";
  const std::string only = argc > 3 ? argv[3] : "";
  gtk_init(&argc, &argv);

  // The rows of the "paths" mode: each holds the bridge to one way for every kind and size.
  constexpr std::int64_t kAlways = std::numeric_limits<std::int64_t>::max();
  pelmo::config::TargetConstants viaChannel = pelmo::config::kLinuxTarget, viaScheme = viaChannel, fetched = viaChannel;
  viaChannel.bridgeTransport = {kAlways, kAlways, true, kAlways, kAlways, kAlways, kAlways, true};
  viaScheme.bridgeTransport = {pelmo::config::kBridgeNever, pelmo::config::kBridgeNever, true,
                               pelmo::config::kBridgeNever, pelmo::config::kBridgeNever, pelmo::config::kBridgeNever,
                               pelmo::config::kBridgeNever, true};
  fetched.bridgeTransport = {kAlways, kAlways, true, pelmo::config::kBridgeNever, pelmo::config::kBridgeNever,
                             pelmo::config::kBridgeNever, pelmo::config::kBridgeNever, true};

  std::vector<std::unique_ptr<pelmo::testing::TestHost>> hosts;
  for (const auto* target : paths ? std::vector<const pelmo::config::TargetConstants*>{&viaChannel, &viaScheme, &fetched}
                                  : std::vector<const pelmo::config::TargetConstants*>{&pelmo::config::kLinuxTarget}) {
    hosts.push_back(startHost(*target));
    if (!hosts.back()) return 1;
  }
  pelmo::bench::Floor floor;
  floor.setFreshScripts(fresh);
  if (!paths && !floor.load()) {
    std::fprintf(stderr, "floor page did not load\n");
    return 1;
  }

  for (const Scenario& scenario : kScenarios) {
    if (std::string(scenario.name).find(only) == std::string::npos) continue;
    std::vector<Side> sides;
    std::vector<std::string> setups;  // per host, then the floor's page
    if (paths) {
      const char* names[] = {"channel", "scheme", "channel, answers fetched"};
      for (std::size_t i = 0; i < hosts.size(); ++i) {
        auto* host = hosts[i].get();
        sides.push_back({names[i], [host](const std::string& script) { return evaluated(*host, script); }, 0});
      }
    } else {
      auto* host = hosts[0].get();
      sides.push_back({"bridge", [host](const std::string& script) { return evaluated(*host, script); }, 0});
      const char* floors[2] = {"scheme floor", "message floor"};
      if (scenario.channel) floors[0] = "fetch floor", floors[1] = "evaluated floor";
      for (int i = 0; i < 2; ++i) {
        sides.push_back({floors[i], [&floor](const std::string& script) { return floor.run(script, std::chrono::seconds(300)); }, i});
      }
    }
    // Fresh pages with this scenario's sides.
    for (auto& host : hosts) {
      if (!openPage(*host) || evaluated(*host, setupScript({bridgeSide(scenario)}, 0)) != true) {
        std::fprintf(stderr, "%s: the bridge's page did not start\n", scenario.name);
        return 1;
      }
    }
    if (!paths && floor.run(setupScript(floorSides(scenario), 0)) != true) {
      std::fprintf(stderr, "%s: the floor's page did not start\n", scenario.name);
      return 1;
    }

    std::printf("\n%s\n%-8s", scenario.name, "size");
    for (const auto& side : sides) std::printf(" %26s", side.name.c_str());
    std::printf("   %s\n", paths ? "each over the channel, per turn: median [95% interval]"
                                 : "bridge over the faster floor, per turn: median [95% interval]");
    const double messagesPerCall = scenario.channel ? kPushCount : 1;
    for (std::size_t size : kSizes) {
      const std::string argument = std::to_string(size);
      std::string failure;
      auto batch = [&](const Side& side, int count) {
        Json result = side.run(batchScript(side.index, count, 0, argument));
        if (!result.is_number()) failure = side.name + ": " + result.dump();
        return result.is_number() ? result.get<double>() : 0.0;
      };
      for (const auto& side : sides) batch(side, 2);  // warm up
      // Calls per batch: enough for the first side's batch to last kBatchMs.
      int count = 1;
      while (failure.empty() && count < 1024 && batch(sides[0], count) * count < kBatchMs) count *= 2;
      std::vector<double> ms[3];
      pelmo::bench::CpuTime cpu[3];
      for (int turn = 0; turn < turns && failure.empty(); ++turn) {
        for (int step = 0; step < 3 && failure.empty(); ++step) {
          int index = kTurnOrders[turn % 6][step];
          auto before = pelmo::bench::CpuTime::now();
          ms[index].push_back(batch(sides[index], count));
          cpu[index] += pelmo::bench::CpuTime::now() - before;
        }
      }
      if (!failure.empty()) {
        std::printf("%-8s failed: %s\n", sizeName(size).c_str(), failure.substr(0, 300).c_str());
        continue;
      }
      double median[3];
      std::printf("%-8s", sizeName(size).c_str());
      for (int i = 0; i < 3; ++i) {
        median[i] = quantile(ms[i], 0.5);
        double mibPerSecond = messagesPerCall * static_cast<double>(size) / (1 << 20) * 1000 / median[i];
        std::printf(" %11.3f ms %8.1f MiB/s", median[i], mibPerSecond);
      }
      // Paths: each over the first; floors: the bridge over the faster floor.
      std::vector<std::pair<int, int>> ratios;
      if (paths) {
        ratios = {{1, 0}, {2, 0}};
      } else {
        ratios = {{0, median[1] <= median[2] ? 1 : 2}};
      }
      for (auto [over, under] : ratios) {
        std::vector<double> perTurn;
        for (std::size_t t = 0; t < ms[over].size(); ++t) perTurn.push_back(ms[over][t] / ms[under][t]);
        auto interval = medianInterval(perTurn);
        std::printf("   %s %5.2fx [%4.2f, %4.2f]", paths ? sides[over].name.c_str() : sides[under].name.c_str(),
                    quantile(perTurn, 0.5), interval.first, interval.second);
      }
      std::printf("\n%-8s", "  CPU");
      for (int i = 0; i < 3; ++i) {
        double calls = static_cast<double>(count) * static_cast<double>(ms[i].size());
        std::printf(" %10.0f + %7.0f us", static_cast<double>(cpu[i].ui) / 1000.0 / calls,
                    static_cast<double>(cpu[i].web) / 1000.0 / calls);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
