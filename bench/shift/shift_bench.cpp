// A till's shift, compressed: the till program (tests/loopback_till: silent printing to this
// benchmark's own CUPS queue, the locked window, the deployment's grants) with its web
// application on loopback, run through sales, receipts, navigations, network drops, killed web
// processes, update checks and refused downloads, while the memory, descriptors and threads of
// its processes are sampled.
//
//   pelmo_shift_bench [hours] [seconds per simulated minute]     (default: 8 hours, 1 s)
//
// One simulated minute takes a second: a sale (a small invoke, an event emitted to a listener
// of the page and back, the receipt printed), a navigation to another page of the web
// application every 7 minutes, an update check against a loopback manifest every 30, a
// refused download every 45, a network drop (the server stopped for 20 simulated seconds, then
// "Reintentar" pressed until the page is back) every 60, and a killed web process every 97.
// Every simulated minute it samples the resident and proportional memory of the program, its
// web processes and its network process, the program's open descriptors and threads and the
// count of live web processes. After a warm-up (the first hour, or a fifth of a shorter run)
// it prints the growth per simulated hour (least squares, with a 95% interval), the peaks, the
// receipts asked, printed, failed and printed twice (the sale each printed document names), the calls left unanswered, and the times
// in the offline state and back after each drop and each killed web process.
// Run inside `dbus-run-session -- xvfb-run -a` with NO_AT_BRIDGE=1.

#include <X11/keysym.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <pelmo/testhttp/server.h>

#include "cups_scheduler.h"
#include "stats.h"
#include "till_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace testhttp = pelmo::testhttp;

// The web application: it asks the benchmark for its next order and carries it out; a page
// that loses its server reloads (and so meets the offline state).
constexpr const char* kApplication = R"html(<!DOCTYPE html><title>Ventas</title><script>
const pelmo = window.__PELMO__;
const post = async (path, body) => (await fetch(path, { method: 'POST', body: JSON.stringify(body || {}) })).json();
let unanswered = 0;
// A call with a deadline past the program's own limits (30 s for a receipt).
const call = (command, args) => new Promise((ok) => {
  let settled = false;
  const timer = setTimeout(() => { if (!settled) { settled = true; unanswered++; ok({ error: 'unanswered' }); } }, 40000);
  pelmo.invoke(command, args).then((value) => ({ value }), (error) => ({ error: String(error) })).then((outcome) => {
    if (settled) return;
    settled = true;
    clearTimeout(timer);
    ok(outcome);
  });
});
let echoed = null;
const listening = call('plugin:event|listen', {
  event: 'venta', target: { kind: 'Any' }, handler: pelmo.transformCallback((e) => { if (echoed) echoed(e.payload); }),
});
async function sale(id) {
  const info = await call('get_app_info', {});
  const echo = new Promise((ok) => { echoed = ok; setTimeout(() => ok(null), 40000); });
  await call('plugin:event|emit', { event: 'venta', payload: { id, total: id * 3 } });
  const heard = await echo;
  const receipt = await call('print_receipt', { htmlContent:
      '<h1>Pelmo</h1><p>Venta ' + id + '</p><p>Total $' + (id * 3) + '</p><p>Gracias por su compra</p>' });
  return { id, info: !info.error, event: !!heard && heard.id === id, receipt: receipt.error || 'printed', unanswered };
}
async function work() {
  await listening;
  for (;;) {
    const order = await post('/next');
    if (order.wait) { await new Promise((ok) => setTimeout(ok, order.wait)); continue; }
    if (order.sale) { await post('/sale', await sale(order.sale)); continue; }
    if (order.navigate) { location.href = order.navigate; return; }
    if (order.update) { const checked = await call('plugin:updater|check', {}); await post('/checked', checked); continue; }
    if (order.download) {
      const link = document.createElement('a');
      link.href = '/cierre.csv';
      link.download = 'cierre.csv';
      document.body.appendChild(link);
      link.click();
      link.remove();
      continue;
    }
  }
}
// A server that went away mid-order: the reload meets the offline state.
work().catch(() => location.reload());
</script><body></body>)html";

struct Sample {
  double minute = 0;
  double programRss = 0, programPss = 0, webRss = 0, webPss = 0, networkRss = 0, networkPss = 0;
  double fds = 0, threads = 0, webProcesses = 0;
};

double kibibytes(const std::string& file, const std::string& field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + field.size());
  }
  return 0;
}

void addProcess(pid_t pid, double& rss, double& pss) {
  const std::string base = "/proc/" + std::to_string(pid);
  rss += kibibytes(base + "/status", "VmRSS:") / 1024;
  pss += kibibytes(base + "/smaps_rollup", "Pss:") / 1024;
}

// The benchmark's view of the shop: what the page asked and reported.
struct Shop {
  std::mutex mutex;
  int nextSale = 0;        // the last sale handed out
  int salesDue = 0;        // sales the clock has made due
  std::vector<std::string> orders;  // navigations, update checks, downloads waiting
  std::set<int> reported;  // sales whose outcome the page posted
  int handedOutBeforeLastDrop = 0;
  int salesDone = 0, receiptsPrinted = 0, receiptsFailed = 0, eventsLost = 0, infoFailed = 0;
  int unanswered = 0, updateChecks = 0, updateFailures = 0;
  std::map<std::string, int> failures;
  Clock::time_point lastRequest = Clock::now();

  void serve(testhttp::Server& server) {
    for (const char* page : {"/", "/caja", "/ventas", "/clientes"}) {
      server.route(page, testhttp::Response::text(200, kApplication, "text/html"));
    }
    server.route("/cierre.csv", [](const testhttp::Request&) {
      auto response = testhttp::Response::text(200, "venta;total\n1;3\n", "text/csv");
      response.headers.emplace_back("Content-Disposition", "attachment; filename=cierre.csv");
      return response;
    });
    server.route("/next", [this](const testhttp::Request&) {
      std::lock_guard lock(mutex);
      lastRequest = Clock::now();
      json order = {{"wait", 100}};
      if (!orders.empty()) {
        const std::string next = orders.front();
        orders.erase(orders.begin());
        if (next == "update") order = {{"update", true}};
        else if (next == "download") order = {{"download", true}};
        else order = {{"navigate", next}};
      } else if (nextSale < salesDue) {
        order = {{"sale", ++nextSale}};
      }
      return testhttp::Response::text(200, order.dump(), "application/json");
    });
    server.route("/sale", [this](const testhttp::Request& request) {
      const json sale = json::parse(request.body);
      std::lock_guard lock(mutex);
      lastRequest = Clock::now();
      ++salesDone;
      reported.insert(sale.value("id", 0));
      const std::string receipt = sale.value("receipt", "");
      if (receipt == "printed") {
        ++receiptsPrinted;
      } else {
        ++receiptsFailed;
        ++failures[receipt];
      }
      eventsLost += sale.value("event", false) ? 0 : 1;
      infoFailed += sale.value("info", false) ? 0 : 1;
      unanswered = std::max(unanswered, sale.value("unanswered", 0));
      return testhttp::Response::text(200, "{}", "application/json");
    });
    server.route("/checked", [this](const testhttp::Request& request) {
      const json checked = json::parse(request.body);
      std::lock_guard lock(mutex);
      ++updateChecks;
      if (checked.contains("error")) {
        ++updateFailures;
        ++failures["update check: " + checked["error"].get<std::string>()];
      }
      return testhttp::Response::text(200, "{}", "application/json");
    });
  }
};

struct Slope {
  double perHour = 0, low = 0, high = 0;
};

// Least-squares growth per simulated hour of one series, with a 95% interval.
Slope growthPerHour(const std::vector<Sample>& samples, double Sample::*field) {
  const double n = static_cast<double>(samples.size());
  if (n < 3) return {};
  double meanX = 0, meanY = 0;
  for (const auto& s : samples) meanX += s.minute / 60, meanY += s.*field;
  meanX /= n, meanY /= n;
  double sxx = 0, sxy = 0;
  for (const auto& s : samples) sxx += std::pow(s.minute / 60 - meanX, 2), sxy += (s.minute / 60 - meanX) * (s.*field - meanY);
  if (sxx == 0) return {};
  const double slope = sxy / sxx;
  double residuals = 0;
  for (const auto& s : samples) residuals += std::pow(s.*field - meanY - slope * (s.minute / 60 - meanX), 2);
  const double error = std::sqrt(residuals / (n - 2) / sxx);
  const double t = n > 60 ? 1.98 : n > 20 ? 2.09 : 2.78;
  return {slope, slope - t * error, slope + t * error};
}

std::string seconds(const std::vector<double>& values) {
  if (values.empty()) return "none";
  char text[96];
  std::snprintf(text, sizeof text, "median %.2f s, max %.2f s (%zu)", pelmo::bench::quantile(values, 0.5),
                *std::max_element(values.begin(), values.end()), values.size());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const double hours = argc > 1 ? std::atof(argv[1]) : 8.0;
  const double secondsPerMinute = argc > 2 ? std::atof(argv[2]) : 1.0;
  const int minutes = std::max(1, static_cast<int>(std::lround(hours * 60)));
  const auto minuteLength = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secondsPerMinute));
  const fs::path home = fs::temp_directory_path() / ("pelmo-shift-" + std::to_string(getpid()));

  pelmo::testing::CupsScheduler cups;
  if (!cups.running() || !cups.addQueue("caja")) {
    std::fprintf(stderr, "the CUPS scheduler did not start: %s\n", cups.error().c_str());
    return 1;
  }
  // The update server: https on loopback with a certificate the program is told to trust; it
  // answers with the running version, so there is never anything to install.
  auto tls = pelmo::testhttp::makeSelfSignedCertificate((home / "tls").string());
  if (!tls) {
    std::fprintf(stderr, "no certificate for the update server\n");
    return 1;
  }
  pelmo::testhttp::Server updates(tls, pelmo::testing::tillUpdatePort());
  updates.route("/api/v1/desktop/update/linux/x86_64/1.0.0",
                pelmo::testhttp::Response::text(
                    200, R"({"version":"1.0.0","notes":"","pub_date":"2026-12-18T10:00:00Z","platforms":)"
                    R"({"linux-x86_64-app":{"url":"https://127.0.0.1/pelmo.tar.gz","signature":"none"}}})",
                    "application/json"));

  Shop shop;
  auto server = std::make_unique<pelmo::testhttp::Server>(std::nullopt, pelmo::testing::tillOriginPort());
  shop.serve(*server);
  auto till = std::make_unique<pelmo::testing::TillProcess>(home, std::vector<std::string>{"PELMO_TEST_UPDATE_CA=" + tls->certificateFile});

  std::vector<Sample> samples;
  std::vector<double> offline, backAfterDrop, backAfterKill;
  int drops = 0, kills = 0;
  const std::vector<std::string> pages = {"/caja", "/ventas", "/clientes", "/"};
  auto waitForPage = [&](Clock::time_point since, std::chrono::seconds limit, bool pressRetry) -> std::optional<double> {
    const auto deadline = Clock::now() + limit;
    auto nextPress = Clock::now();
    while (Clock::now() < deadline) {
      {
        std::lock_guard lock(shop.mutex);
        if (shop.lastRequest > since) return std::chrono::duration<double>(shop.lastRequest - since).count();
      }
      if (pressRetry && Clock::now() >= nextPress) {
        till->pressKey(XK_F5);
        nextPress = Clock::now() + 1s;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  };

  const auto start = Clock::now();
  for (int minute = 1; minute <= minutes; ++minute) {
    {
      std::lock_guard lock(shop.mutex);
      shop.salesDue = minute;
      if (minute % 7 == 0) shop.orders.push_back(pages[(minute / 7) % pages.size()]);
      if (minute % 30 == 0) shop.orders.push_back("update");
      if (minute % 45 == 0) shop.orders.push_back("download");
    }
    if (minute % 60 == 30) {
      // The network goes; the page meets the offline state; it comes back and the person at
      // the till presses "Reintentar" until the web application shows again.
      const auto dropped = Clock::now();
      server.reset();
      {
        std::lock_guard lock(shop.mutex);
        shop.handedOutBeforeLastDrop = shop.nextSale;
      }
      std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(minuteLength / 3));
      server = std::make_unique<pelmo::testhttp::Server>(std::nullopt, pelmo::testing::tillOriginPort());
      shop.serve(*server);
      const auto up = Clock::now();
      ++drops;
      if (auto back = waitForPage(up, 60s, true)) {
        backAfterDrop.push_back(*back);
        offline.push_back(std::chrono::duration<double>(up - dropped).count() + *back);
      }
    }
    if (minute % 97 == 50) {
      const auto killed = Clock::now();
      for (pid_t pid : till->webProcesses()) kill(pid, SIGKILL);
      ++kills;
      if (auto back = waitForPage(killed, 60s, false)) backAfterKill.push_back(*back);
    }
    std::this_thread::sleep_until(start + minute * minuteLength);

    Sample sample;
    sample.minute = minute;
    const pid_t program = till->pid();
    if (program == 0) {
      std::fprintf(stderr, "the program ended at minute %d\n", minute);
      break;
    }
    addProcess(program, sample.programRss, sample.programPss);
    for (pid_t web : till->webProcesses()) addProcess(web, sample.webRss, sample.webPss), ++sample.webProcesses;
    if (auto network = till->networkProcess()) addProcess(*network, sample.networkRss, sample.networkPss);
    sample.threads = kibibytes("/proc/" + std::to_string(program) + "/status", "Threads:");
    std::error_code ignored;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(program) + "/fd", ignored); it != fs::directory_iterator(); ++it) {
      ++sample.fds;
    }
    samples.push_back(sample);
  }
  // The last receipts finish printing (a receipt is answered within 30 s). A sale whose page
  // was reloaded by a dropped connection before it posted its outcome never reports.
  auto unreported = [&] {
    std::vector<int> missing;
    for (int id = 1; id <= shop.nextSale; ++id) {
      if (shop.reported.count(id) == 0) missing.push_back(id);
    }
    return missing;
  };
  const auto settle = Clock::now() + 35s;
  while (Clock::now() < settle) {
    {
      std::lock_guard lock(shop.mutex);
      const auto missing = unreported();
      if (missing.empty() || missing.back() <= shop.handedOutBeforeLastDrop) break;
    }
    std::this_thread::sleep_for(100ms);
  }
  cups.waitForCompletedJobs("caja", static_cast<std::size_t>(shop.receiptsPrinted), 30s);
  const auto jobs = cups.completedJobs("caja");
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  till.reset();

  const std::size_t warmup = samples.size() >= 300 ? 60 : samples.size() / 5;
  const std::vector<Sample> steady(samples.begin() + static_cast<std::ptrdiff_t>(std::min(warmup, samples.size())), samples.end());
  std::printf("shift: %.2f simulated hours (%d minutes of %.2f s) in %.0f s; warm-up %zu minutes; %zu samples after it\n",
              hours, minutes, secondsPerMinute, wall, warmup, steady.size());
  struct Series {
    const char* name;
    double Sample::*field;
    const char* unit;
  } series[] = {
      {"program RSS", &Sample::programRss, "MiB"},   {"program PSS", &Sample::programPss, "MiB"},
      {"web RSS", &Sample::webRss, "MiB"},           {"web PSS", &Sample::webPss, "MiB"},
      {"network RSS", &Sample::networkRss, "MiB"},   {"network PSS", &Sample::networkPss, "MiB"},
      {"program fds", &Sample::fds, ""},             {"program threads", &Sample::threads, ""},
      {"live web processes", &Sample::webProcesses, ""},
  };
  std::printf("%-20s %28s %10s %10s %10s\n", "", "growth per hour [95%]", "after warm", "last", "peak");
  for (const auto& s : series) {
    const Slope slope = growthPerHour(steady, s.field);
    double peak = 0;
    for (const auto& sample : samples) peak = std::max(peak, sample.*s.field);
    std::printf("%-20s %+9.2f [%+8.2f, %+8.2f] %s %10.1f %10.1f %10.1f\n", s.name, slope.perHour, slope.low, slope.high, s.unit,
                steady.empty() ? 0 : steady.front().*s.field, steady.empty() ? 0 : steady.back().*s.field, peak);
  }
  // Each receipt names its sale: the documents the scheduler printed, read back.
  std::map<int, int> printedSales;
  int unreadable = 0;
  for (const auto& job : jobs) {
    const std::string text = pelmo::testing::pdfText(cups.document(job.id));
    const auto at = text.find("Venta ");
    if (at == std::string::npos) {
      ++unreadable;
      continue;
    }
    ++printedSales[std::atoi(text.c_str() + at + 6)];
  }
  int twice = 0;
  for (const auto& [sale, count] : printedSales) twice += count > 1 ? 1 : 0;
  std::lock_guard lock(shop.mutex);
  std::printf("sales %d reported of %d handed out (%zu cut off by a dropped connection before reporting); receipts "
              "printed %d (CUPS completed %zu, %zu sales among them, %d unreadable), failed %d, printed twice %d\n",
              shop.salesDone, shop.nextSale, unreported().size(), shop.receiptsPrinted, jobs.size(), printedSales.size(),
              unreadable, shop.receiptsFailed, twice);
  std::printf("small invokes failed %d; events not heard back %d; calls unanswered %d; update checks %d (%d failed)\n",
              shop.infoFailed, shop.eventsLost, shop.unanswered, shop.updateChecks, shop.updateFailures);
  for (const auto& [text, count] : shop.failures) std::printf("  %d x %s\n", count, text.c_str());
  std::printf("network drops %d: offline %s; back after the server was up %s\n", drops, seconds(offline).c_str(),
              seconds(backAfterDrop).c_str());
  std::printf("web processes killed %d: page back %s\n", kills, seconds(backAfterKill).c_str());
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
