// Runs the program's real start-up path with a start-up context chosen by the first argument,
// or by PELMO_PROBE_MODE when that is set (so the arguments stay the program's own):
//   product            the program's own context
//   no-main-window     the product's configuration with its window relabelled "other"
//   context-panics     building the context throws
//   refused-service    the services plus one whose registration record is refused
//   deep-link          the program's services under the identifier PELMO_PROBE_IDENTIFIER,
//                      with a packaged fixture page (test build only) that listens for
//                      "deep-link://new-url" and appends what it sees, one JSON line each, to
//                      the file PELMO_PROBE_REPORT: {"pid", "current"} once it has loaded
//                      and listens, {"pid", "event"} for each delivery; no redirect
// Each run gets an application identifier of its own unless it is given one, so probes may
// run side by side.
//   support-log        the product's context with the support log on; ends once the window is up
// Each run gets an application identifier of its own, so probes may run side by side.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include <pelmo/bridge/args.h>
#include <pelmo/host/command_table.h>
#include <pelmo/program/run.h>
#include <pelmo/testing/test_assets.h>

namespace {

constexpr const char* kDeepLinkPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>probe</title>
<script>
(async () => {
  const bridge = window.__PELMO__;
  const report = (line) => bridge.invoke('plugin:probe|report', { line });
  await bridge.invoke('plugin:event|listen', { event: 'deep-link://new-url', target: { kind: 'Any' },
    handler: bridge.transformCallback((event) => report({ event: event.payload })) });
  await report({ current: await bridge.invoke('plugin:deep-link|get_current') });
})();
</script></head><body>probe</body></html>)";

// "plugin:probe|report": appends {"pid", ...line} to the report file.
class ProbeService final : public pelmo::host::TableService {
 public:
  ProbeService() {
    declare({{"report", "{ line: object }", "null", [](pelmo::host::Invocation& call) {
                auto line = pelmo::bridge::readArg<pelmo::host::Json>(call, "line");
                if (!line) return call.responder.reject(line.error());
                (*line)["pid"] = static_cast<long>(getpid());
                if (const char* path = std::getenv("PELMO_PROBE_REPORT")) {
                  std::ofstream(path, std::ios::app) << line->dump() << '\n';
                }
                call.responder.resolve(nullptr);
              }}});
  }
  std::string name() const override { return "probe"; }
};

// A record the registration check refuses: a command declared twice.
class RefusedService final : public pelmo::host::TableService {
 public:
  RefusedService() {
    auto noop = [](pelmo::host::Invocation& call) { call.responder.resolve(nullptr); };
    declare({{"twice", "{}", "null", noop}, {"twice", "{}", "null", noop}});
  }
  std::string name() const override { return "refused"; }
};

}  // namespace

int main(int argc, char** argv) {
  const char* fromEnvironment = std::getenv("PELMO_PROBE_MODE");
  const std::string mode = fromEnvironment ? fromEnvironment : argc > 1 ? argv[1] : "product";
  auto parts = pelmo::program::defaultRunParts();
  const char* identifier = std::getenv("PELMO_PROBE_IDENTIFIER");
  parts.options.identifier = identifier ? identifier : "com.pelmo.app.probe.p" + std::to_string(getpid());
  parts.options.ephemeralData = true;
  if (mode == "no-main-window") {
    parts.buildContext = [] {
      auto context = pelmo::program::buildStartupContext();
      for (auto& window : context.config.settings.windows) window.label = "other";
      return context;
    };
  } else if (mode == "context-panics") {
    parts.buildContext = []() -> pelmo::host::StartupContext { throw std::runtime_error("the asset table is broken"); };
  } else if (mode == "refused-service") {
    parts.services = [](pelmo::host::HostBuilder& builder) -> pelmo::Result<void> {
      if (auto registered = pelmo::program::registerServices(builder); !registered) return registered;
      return builder.registerService(std::make_unique<RefusedService>());
    };
  } else if (mode == "deep-link") {
    static pelmo::testing::TestAssets assets;
    assets.addHtml("/index.html", kDeepLinkPage);
    parts.redirectDelay = std::chrono::hours(1);
    parts.services = [](pelmo::host::HostBuilder& builder) -> pelmo::Result<void> {
      if (auto registered = pelmo::program::registerServices(builder); !registered) return registered;
      return builder.registerService(std::make_unique<ProbeService>());
    };
    parts.buildContext = [] {
      auto context = pelmo::program::buildStartupContext();
      context.assets = &assets.table();
      auto allowed = context.policy->allowed();
      pelmo::config::CommandGrant grant;
      grant.windows.emplace_back("main");
      allowed["plugin:probe|report"] = {grant};
      context.policy = std::make_shared<const pelmo::config::AccessPolicy>(
          pelmo::config::AccessPolicy(std::move(allowed), context.policy->denied(), {}, {}));
      return context;
    };
  } else if (mode == "support-log") {
    parts.supportLog = true;
    parts.options.ready = [](pelmo::host::App& app) { app.requestExit(0); };
  } else if (mode != "product") {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  pelmo::program::run(std::move(parts));
}
