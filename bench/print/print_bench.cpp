// A receipt from the "print_receipt" call to its job handed to CUPS (in the queue, released to
// print) and to its job completed, against Chromium's kiosk printing (--kiosk-printing, the
// receipt page's own window.print()) of the same receipt page to the same queue, the two taking
// turns in one run. Both clocks are the page's Date.now() at the call and the scheduler's job
// list read every 2 ms.
//
//   bench/print/run.sh [runs]        (installs Debian's chromium when it is missing)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>
#include <glib.h>

#include <pelmo/commands/command_router.h>
#include <pelmo/commands/receipt.h>
#include <pelmo/config/access_policy.h>
#include <pelmo/testhttp/server.h>
#include <pelmo/testing/test_host.h>

#include "../bridge/stats.h"
#include "cups_scheduler.h"

namespace {

using namespace std::chrono_literals;
using pelmo::testing::Json;

constexpr const char* kQueue = "banco";

double wallMilliseconds() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// When each job of the queue was first seen released (pending or later) and completed.
class JobWatch {
 public:
  explicit JobWatch(std::string socket) : socket_(std::move(socket)), thread_([this] { watch(); }) {}
  ~JobWatch() {
    stopping_ = true;
    thread_.join();
  }
  struct Times {
    double released = 0, completed = 0;
  };
  std::optional<Times> newest(int after) {
    std::lock_guard lock(mutex_);
    for (auto it = times_.rbegin(); it != times_.rend(); ++it) {
      if (it->first > after && it->second.completed > 0) return it->second;
    }
    return std::nullopt;
  }
  int lastId() {
    std::lock_guard lock(mutex_);
    return times_.empty() ? 0 : times_.rbegin()->first;
  }

 private:
  void watch() {
    http_t* http = httpConnect2(socket_.c_str(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    while (!stopping_ && http != nullptr) {
      cups_job_t* jobs = nullptr;
      const int count = cupsGetJobs2(http, &jobs, kQueue, 0, CUPS_WHICHJOBS_ALL);
      const double now = wallMilliseconds();
      {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < count; ++i) {
          Times& times = times_[jobs[i].id];
          if (times.released == 0 && jobs[i].state != IPP_JSTATE_HELD) times.released = now;
          if (times.completed == 0 && jobs[i].state == IPP_JSTATE_COMPLETED) times.completed = now;
        }
      }
      cupsFreeJobs(count, jobs);
      std::this_thread::sleep_for(2ms);
    }
    if (http != nullptr) httpClose(http);
  }

  std::string socket_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<int, Times> times_;
  std::thread thread_;
};

std::shared_ptr<const pelmo::config::AccessPolicy> grantReceipts(const std::string& origin) {
  auto base = pelmo::config::buildBaseAccessPolicy();
  auto allowed = base.allowed();
  pelmo::config::CommandGrant remote;
  remote.context = pelmo::config::GrantContext::remote(*pelmo::urlpattern::UrlPattern::create(origin + "/*"));
  remote.windows.emplace_back("main");
  allowed["print_receipt"] = {remote};
  return std::make_shared<const pelmo::config::AccessPolicy>(std::move(allowed), pelmo::config::GrantMap{},
                                                             pelmo::config::ScopeMap{}, pelmo::config::ScopeMap{});
}

std::string receiptHtml() {
  std::string html = "<h1>Recibo 1001</h1><p>Café con leche 2,50 €</p>";
  for (int i = 1; i <= 20; ++i) html += "<p style='margin:0'>Artículo " + std::to_string(i) + "<span style='float:right'>1,00</span></p>";
  return html + "<p>Gracias por su compra</p>";
}

void report(const char* what, const std::vector<double>& pelmo, const std::vector<double>& chromium) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(pelmo.size(), chromium.size()); ++i) ratios.push_back(pelmo[i] / chromium[i]);
  auto [pLow, pHigh] = pelmo::bench::medianInterval(pelmo);
  auto [cLow, cHigh] = pelmo::bench::medianInterval(chromium);
  auto [rLow, rHigh] = pelmo::bench::medianInterval(ratios);
  std::printf("%-22s pelmo %8.1f ms [%.1f, %.1f]   chromium %8.1f ms [%.1f, %.1f]   pelmo/chromium %.2f [%.2f, %.2f]\n", what,
              pelmo::bench::quantile(pelmo, 0.5), pLow, pHigh, pelmo::bench::quantile(chromium, 0.5), cLow, cHigh,
              pelmo::bench::quantile(ratios, 0.5), rLow, rHigh);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  pelmo::testing::CupsScheduler cups;
  if (!cups.running() || !cups.addQueue(kQueue) || !cups.tool("lpadmin", {"-d", kQueue})) {
    std::fprintf(stderr, "the scheduler could not be started: %s\n", cups.error().c_str());
    return 1;
  }
  gchar* chromiumPath = g_find_program_in_path("chromium");
  const std::string chromium = chromiumPath != nullptr ? chromiumPath : "";
  g_free(chromiumPath);
  if (chromium.empty()) std::fprintf(stderr, "chromium is not installed (bench/print/run.sh installs it): Pelmo alone\n");

  const std::string html = receiptHtml();
  std::mutex calledMutex;
  std::vector<double> called;  // Chromium's page: Date.now() as it reaches its print call
  pelmo::testhttp::Server server;
  server.route("/venta.html", pelmo::testhttp::Response::text(200, "<!DOCTYPE html><title>venta</title>", "text/html"));
  // The receipt page exactly as Pelmo prints it, whose onload prints it; the script in the
  // content (dropped by Pelmo's layout) tells the bench when Chromium reaches the print call.
  server.route("/recibo.html", pelmo::testhttp::Response::text(
                                   200, pelmo::commands::receiptDocument(html + "<script>addEventListener('load', () => "
                                                                                "navigator.sendBeacon('/llamada?' + Date.now()), "
                                                                                "{capture: true});</script>"),
                                   "text/html; charset=utf-8"));
  server.route("/llamada", [&](const pelmo::testhttp::Request& request) {
    std::lock_guard lock(calledMutex);
    called.push_back(std::atof(request.query.c_str()));
    return pelmo::testhttp::Response::text(204, "");
  });

  pelmo::testing::TestHostOptions options;
  options.config.settings.printing = pelmo::config::PrintingSettings{true, kQueue, "", 80};
  options.policy = grantReceipts(server.baseUrl());
  options.assets = std::make_shared<pelmo::testing::TestAssets>();
  options.assets->addHtml("/index.html", "<!DOCTYPE html><title>caja</title>");
  options.configure = [](pelmo::host::HostBuilder& builder) {
    auto router = std::make_shared<pelmo::commands::CommandRouter>();
    builder.setCommandHandler([router](pelmo::host::Invocation& call) {
      return !call.identifier.starts_with("plugin:") && router->route(call);
    });
  };
  pelmo::testing::TestHost host(std::move(options));
  if (!host.started() || !host.waitForLoad()) return 1;
  host.navigate(server.baseUrl() + "/venta.html");
  if (!host.waitForLoad(2)) return 1;

  JobWatch watch(cups.socket());
  const std::string profile = (std::filesystem::temp_directory_path() / ("pelmo-print-bench-chromium-" + std::to_string(getpid()))).string();
  std::vector<double> pelmoAnswered, pelmoReleased, pelmoCompleted, chromiumReleased, chromiumCompleted;
  const std::string call = "const t = Date.now(); await window.__PELMO__.invoke('print_receipt', {htmlContent: " +
                           Json(html).dump() + "}); return [t, Date.now()];";
  for (int run = 0; run <= runs; ++run) {
    // Pelmo (the first turn of each warms up and is not counted).
    int last = watch.lastId();
    auto times = host.evaluate(call, 60s);
    if (!times.ok()) {
      std::fprintf(stderr, "print_receipt failed: %s\n", times.error().c_str());
      return 1;
    }
    const double t0 = (*times)[0].get<double>();
    std::optional<JobWatch::Times> job;
    host.waitUntil([&] { return (job = watch.newest(last)).has_value(); }, 30s);
    if (job && run > 0) {
      pelmoAnswered.push_back((*times)[1].get<double>() - t0);
      pelmoReleased.push_back(job->released - t0);
      pelmoCompleted.push_back(job->completed - t0);
    }
    if (chromium.empty()) continue;

    // Chromium on its own profile, kiosk printing the same page to the default printer (the queue).
    last = watch.lastId();
    std::size_t calls = 0;
    {
      std::lock_guard lock(calledMutex);
      calls = called.size();
    }
    std::filesystem::remove_all(profile);
    std::vector<std::string> args{chromium, "--kiosk-printing", "--disable-gpu", "--disable-quic", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                  "--user-data-dir=" + profile, server.baseUrl() + "/recibo.html"};
    if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    std::vector<gchar*> pointers;
    for (auto& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    GPid pid = 0;
    if (!g_spawn_async(nullptr, pointers.data(), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                       [](gpointer) { setpgid(0, 0); }, nullptr, &pid, nullptr)) {
      return 1;
    }
    host.waitUntil([&] { return (job = watch.newest(last)).has_value(); }, 60s);
    double c0 = 0;
    {
      std::lock_guard lock(calledMutex);
      if (called.size() > calls) c0 = called.back();
    }
    kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (job && c0 > 0 && run > 0) {
      chromiumReleased.push_back(job->released - c0);
      chromiumCompleted.push_back(job->completed - c0);
    } else if (run > 0) {
      std::fprintf(stderr, "run %d: chromium printed nothing\n", run);
    }
  }
  std::filesystem::remove_all(profile);

  std::printf("%d runs, receipt of %zu bytes, queue of the test roll printer (PDF to a file)\n", runs, html.size());
  auto [aLow, aHigh] = pelmo::bench::medianInterval(pelmoAnswered);
  std::printf("%-22s pelmo %8.1f ms [%.1f, %.1f]\n", "call answered", pelmo::bench::quantile(pelmoAnswered, 0.5), aLow, aHigh);
  if (chromium.empty()) {
    std::printf("handed to CUPS: pelmo %.1f ms; completed: pelmo %.1f ms\n", pelmo::bench::quantile(pelmoReleased, 0.5),
                pelmo::bench::quantile(pelmoCompleted, 0.5));
    return 0;
  }
  report("handed to CUPS", pelmoReleased, chromiumReleased);
  report("job completed", pelmoCompleted, chromiumCompleted);
  return 0;
}
