// Runs the program's real start-up path with a start-up context chosen by the first argument:
//   product            the program's own context
//   no-main-window     the product's configuration with its window relabelled "other"
//   context-panics     building the context throws
//   support-log        the product's context with the support log on; ends once the window is up
// Each run gets an application identifier of its own, so probes may run side by side.

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include <pelmo/program/run.h>

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "product";
  auto parts = pelmo::program::defaultRunParts();
  parts.options.identifier = "com.pelmo.app.probe.p" + std::to_string(getpid());
  parts.options.ephemeralData = true;
  if (mode == "no-main-window") {
    parts.buildContext = [] {
      auto context = pelmo::program::buildStartupContext();
      for (auto& window : context.config.settings.windows) window.label = "other";
      return context;
    };
  } else if (mode == "context-panics") {
    parts.buildContext = []() -> pelmo::host::StartupContext { throw std::runtime_error("the asset table is broken"); };
  } else if (mode == "support-log") {
    parts.supportLog = true;
    parts.options.ready = [](pelmo::host::App& app) { app.requestExit(0); };
  } else if (mode != "product") {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  pelmo::program::run(std::move(parts));
}
