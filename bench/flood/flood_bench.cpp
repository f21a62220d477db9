// Memory of the program's process under a flood of "ipc" requests with a wrong invoke key
// from a remote page: its size before the flood, after it, and once the page is left.
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" ./pelmo_flood_bench [requests]
//
// The host runs in this process (the test harness), with a page of a loopback HTTP server
// that posts the requests in chunks without waiting for them. Sizes are the resident set of
// this process after malloc_trim(0), so memory the allocator has already freed does not count;
// the web and network processes are listed beside it.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <malloc.h>
#include <unistd.h>

#include <pelmo/testhttp/server.h>
#include <pelmo/testing/test_host.h>

namespace {

using namespace std::chrono_literals;

long residentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The resident sets of this process's WebKit helper processes (web, network), summed.
long helpersKib() {
  long total = 0;
  for (int pid : pelmo::testing::descendantProcesses("WebKit")) total += residentKib(pid);
  return total;
}

long pageNumber(pelmo::testing::TestHost& host, const std::string& expression) {
  auto value = host.evaluate("return " + expression + ";");
  return value.ok() && value->is_number() ? value->get<long>() : 0;
}

long ownKib() {
  malloc_trim(0);
  return residentKib(getpid());
}

// Posts `count` wrong-key requests, `chunk` at a time, and counts those that settle.
std::string floodScript(long count) {
  std::ostringstream script;
  script << "window.__flood = {sent: 0, settled: 0};\n"
            "const headers = {'Content-Type': 'application/json', 'Pelmo-Callback': '1', 'Pelmo-Error': '2',"
            " 'Pelmo-Invoke-Key': 'not-the-key-of-this!'};\n"
            "const settle = () => { window.__flood.settled++; };\n"
            "function chunk() {\n"
            "  for (let i = 0; i < 500 && window.__flood.sent < " << count << "; i++, window.__flood.sent++) {\n"
            "    fetch('ipc://localhost/get_app_info', {method: 'POST', headers, body: '{}'}).then(settle, settle);\n"
            "  }\n"
            "  if (window.__flood.sent < " << count << ") setTimeout(chunk, 0);\n"
            "}\n"
            "chunk();\nreturn true;";
  return script.str();
}

}  // namespace

int main(int argc, char** argv) {
  const long requests = argc > 1 ? std::atol(argv[1]) : 200000;
  pelmo::testhttp::Server server;
  server.route("/", pelmo::testhttp::Response::text(200, "<!doctype html><title>flood</title>", "text/html"));
  server.route("/left", pelmo::testhttp::Response::text(200, "<!doctype html><title>left</title>", "text/html"));

  pelmo::testing::TestHostOptions options;
  options.assets = pelmo::testing::TestAssets::withStartPage(server.baseUrl() + "/");
  pelmo::testing::TestHost host(std::move(options));
  if (!host.started()) {
    std::fprintf(stderr, "the host did not start: %s\n", host.error().c_str());
    return 1;
  }
  host.waitForLoad(1, 20s);
  host.navigate(server.baseUrl() + "/");
  if (!host.waitForLoad(2, 20s)) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }
  // A small flood first, so that lazily made parts of the engine exist before "before".
  (void)host.evaluate(floodScript(2000));
  host.waitUntil([&] { return pageNumber(host, "window.__flood.settled") >= 2000 - 256; }, 30s);
  host.pump(500ms);
  const long before = ownKib();
  const long helpersBefore = helpersKib();

  (void)host.evaluate(floodScript(requests));
  const auto started = std::chrono::steady_clock::now();
  host.waitUntil([&] { return pageNumber(host, "window.__flood.sent") >= requests; }, 300s);
  // Every request but the newest 256 (kept unanswered while the page lives) settles.
  const bool settled = host.waitUntil(
      [&] { return pageNumber(host, "window.__flood.settled") >= requests - 256; }, 120s);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  host.pump(500ms);
  const long after = ownKib();
  const long helpersAfter = helpersKib();
  const long settledCount = pageNumber(host, "window.__flood.settled");

  host.navigate(server.baseUrl() + "/left");
  host.waitForLoad(3, 20s);
  host.pump(2000ms);
  const long left = ownKib();
  const long helpersLeft = helpersKib();

  std::printf("wrong-key requests: %ld in %.1f s, %ld settled%s\n", requests, seconds, settledCount,
              settled ? "" : " (not all settled in time)");
  std::printf("program process:  before %7.1f MiB  after %7.1f MiB (%+.1f)  page left %7.1f MiB (%+.1f)\n",
              before / 1024.0, after / 1024.0, (after - before) / 1024.0, left / 1024.0, (left - before) / 1024.0);
  std::printf("web processes:    before %7.1f MiB  after %7.1f MiB (%+.1f)  page left %7.1f MiB (%+.1f)\n",
              helpersBefore / 1024.0, helpersAfter / 1024.0, (helpersAfter - helpersBefore) / 1024.0,
              helpersLeft / 1024.0, (helpersLeft - helpersBefore) / 1024.0);
  return 0;
}
