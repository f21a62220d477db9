// pelmo_update_hostile_bench [rounds] [stall-seconds]
//
// What a hostile or broken update server costs the program, with the deployment's limits:
// a check answered endlessly (cut at the manifest limit), a package sent endlessly (cut at the
// download limit), and a check and a download whose server stops sending (failed at the stall
// limit, 30 s unless given). Each runs in a child process against a loopback server in another
// process; per case the median time to the error, the growth of the peak resident memory over
// the child's own before the call (median, min and max over the rounds) and the error text.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <pelmo/testhttp/server.h>
#include <pelmo/update/checker.h>
#include <pelmo/update/download.h>

namespace {

using Clock = std::chrono::steady_clock;

long peakKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Sample {
  double seconds = 0;
  long growthKiB = 0;
  std::string error;
};

// Runs `work` (which returns the error text) in a child; the child writes its figures back.
template <typename Work>
Sample measure(Work work) {
  int pipe[2];
  if (::pipe(pipe) != 0) std::exit(1);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    const long before = peakKiB();
    const auto start = Clock::now();
    const std::string error = work();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string line = std::to_string(seconds) + " " + std::to_string(peakKiB() - before) + " " + error;
    if (::write(pipe[1], line.data(), line.size()) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe[0]);
  ::waitpid(child, nullptr, 0);
  Sample sample;
  char* end = nullptr;
  sample.seconds = std::strtod(text.c_str(), &end);
  sample.growthKiB = std::strtol(end, &end, 10);
  sample.error = *end == ' ' ? std::string(end + 1) : std::string();
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int stallSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;

  int ready[2];
  if (::pipe(ready) != 0) return 1;
  const pid_t server = ::fork();
  if (server == 0) {
    pelmo::testhttp::Server http;
    pelmo::testhttp::Response endless;
    endless.body.assign(256 * 1024, ' ');
    endless.framing = pelmo::testhttp::Response::Framing::Chunked;
    endless.endless = true;
    endless.chunkInterval = std::chrono::milliseconds(0);
    http.route("/endless", endless);
    pelmo::testhttp::Response stalled;
    stalled.body.assign(8192, ' ');
    stalled.framing = pelmo::testhttp::Response::Framing::Chunked;
    stalled.chunks = 2;
    stalled.chunkInterval = std::chrono::hours(1);
    http.route("/stalled", stalled);
    const std::string url = http.baseUrl() + "\n";
    if (::write(ready[1], url.data(), url.size()) < 0) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char urlBuffer[256] = {};
  const ssize_t got = ::read(ready[0], urlBuffer, sizeof urlBuffer - 1);
  const std::string base(urlBuffer, got > 0 ? static_cast<std::size_t>(got) - 1 : 0);

  pelmo::update::UpdaterSettings settings;
  settings.dangerousInsecureTransportProtocol = true;
  settings.limits.stallTime = std::chrono::seconds(stallSeconds);
  auto check = [&](const std::string& path) {
    pelmo::update::UpdaterSettings these = settings;
    these.endpoints = {pelmo::url::Url::parse(base + path).value()};
    pelmo::update::CheckEnvironment environment{*pelmo::semver::parse("1.0.0"), "/opt/pelmo/pelmo-desktop",
                                                &pelmo::config::kLinuxTarget, "", "deb"};
    auto result = pelmo::update::runCheck(these, {}, environment);
    return result ? std::string("no error") : result.error();
  };
  auto download = [&](const std::string& path) {
    pelmo::update::PendingUpdate update;
    update.packageUrl = base + path;
    update.settings = settings;
    auto result = pelmo::update::downloadAndVerify(update, {}, [](const pelmo::host::Json&) {});
    return result ? std::string("no error") : result.error();
  };
  struct Case {
    const char* name;
    std::function<std::string()> work;
  };
  const Case cases[] = {
      {"endless manifest", [&] { return check("/endless"); }},
      {"endless package", [&] { return download("/endless"); }},
      {"stalled check", [&] { return check("/stalled"); }},
      {"stalled package", [&] { return download("/stalled"); }},
  };
  std::printf("limits: manifest %llu B, package %llu B, stall < %llu B/s for %d s; %d rounds\n",
              static_cast<unsigned long long>(settings.limits.maxManifestBytes),
              static_cast<unsigned long long>(settings.limits.maxDownloadBytes),
              static_cast<unsigned long long>(settings.limits.stallBytesPerSecond), stallSeconds, rounds);
  for (const auto& c : cases) {
    std::vector<double> seconds;
    std::vector<double> growth;
    std::string error;
    for (int round = 0; round < rounds; ++round) {
      const Sample sample = measure(c.work);
      seconds.push_back(sample.seconds);
      growth.push_back(static_cast<double>(sample.growthKiB) / 1024.0);
      error = sample.error;
    }
    std::printf("%-17s %7.2f s  peak +%.1f MiB (min %.1f, max %.1f)  \"%s\"\n", c.name, median(seconds), median(growth),
                *std::min_element(growth.begin(), growth.end()), *std::max_element(growth.begin(), growth.end()),
                error.c_str());
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  return 0;
}
