#pragma once
// The pages and measurement scripts the bridge benchmarks share. Each side's setup defines
// `call()`, one round trip; the sides of a view are kept in the page as `window.__benchSides`.
// The page clock of WebKit has a resolution of 1 ms, so calls are timed in batches: a batch's
// figure is its per-call time in milliseconds, or its MiB per second.

#include <string>
#include <vector>

namespace pelmo::bench {

// A page whose policy blocks the ipc scheme, so the bridge's calls go over the message channel.
inline constexpr const char* kBlockedPage =
    "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"connect-src 'self'\">"
    "</head><body>bench</body></html>";

// Defines the sides in the page and warms each up with `warmUp` calls.
inline std::string setupScript(const std::vector<std::string>& setups, int warmUp) {
  std::string sides;
  for (const auto& setup : setups) sides += "(() => {" + setup + "\n return call; })(),\n";
  return "window.__benchSides = [" + sides + "];\nfor (const call of window.__benchSides) for (let i = 0; i < " +
         std::to_string(warmUp) + "; i++) await call();\nreturn true;";
}

// Runs a batch of `batch` calls of side `index`, each given `argument` (a script expression):
// milliseconds per call, or with `mibPerCall` MiB per second.
inline std::string batchScript(int index, int batch, double mibPerCall = 0, const std::string& argument = "") {
  return "const call = window.__benchSides[" + std::to_string(index) + "];\nconst t = performance.now();\nfor (let j = 0; j < " +
         std::to_string(batch) + "; j++) await call(" + argument + ");\nconst ms = (performance.now() - t) / " +
         std::to_string(batch) + ";\nreturn " +
         (mibPerCall > 0 ? std::to_string(mibPerCall) + " * 1000 / ms" : std::string("ms")) + ";";
}

}  // namespace pelmo::bench
