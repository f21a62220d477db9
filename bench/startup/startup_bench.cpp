// Start-up benchmark: Pelmo against a minimal WebKitGTK program showing the same page.
// For each of N alternating runs per program: the time from spawning the process to its
// start page's load-finished (reported by the process on stderr), and the memory of its whole
// process tree (UI, web, network and the sandbox's helpers) half a second after that: the sum
// of peak RSS (VmHWM) and the sum of PSS. Prints the medians and the ratios Pelmo / minimal, and
// the start-up ratio within each turn with a 95% interval of its median.
//
//   make bench RUNS=10
//   pelmo_bench_startup 20 /path/to/another/pelmo-desktop      (races that build instead)
//   (or: dbus-run-session -- xvfb-run -a build/default/bench/startup/pelmo_bench_startup 10)

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "stats.h"

namespace {

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

std::map<int, int> parentsOfAllProcesses() {
  std::map<int, int> parents;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold blanks and parentheses.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    parents[pid] = parent;
  }
  closedir(proc);
  return parents;
}

std::vector<int> processTree(int root) {
  auto parents = parentsOfAllProcesses();
  std::vector<int> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, parent] : parents) {
      if (std::find(tree.begin(), tree.end(), parent) != tree.end() &&
          std::find(tree.begin(), tree.end(), pid) == tree.end()) {
        tree.push_back(pid);
        grew = true;
      }
    }
  }
  return tree;
}

long long kibibytesField(const std::string& path, const std::string& field) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + field.size());
  }
  return 0;
}

struct Sample {
  double startupMs = 0;
  long long peakRssKiB = 0;
  long long pssKiB = 0;
  int processes = 0;
};

std::optional<Sample> runOnce(const std::string& program) {
  int errPipe[2];
  if (pipe(errPipe) != 0) return std::nullopt;
  const long long spawned = monotonicNs();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    dup2(errPipe[1], STDERR_FILENO);
    close(errPipe[0]);
    close(errPipe[1]);
    setenv("PELMO_REPORT_LOAD_FINISHED", "1", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(errPipe[1]);
  std::string seen;
  std::optional<long long> loaded;
  const long long deadline = spawned + 30'000'000'000LL;
  while (!loaded && monotonicNs() < deadline) {
    pollfd wait{errPipe[0], POLLIN, 0};
    if (poll(&wait, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t got = read(errPipe[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
    auto at = seen.find("load-finished ");
    if (at != std::string::npos && seen.find('\n', at) != std::string::npos) {
      loaded = std::atoll(seen.c_str() + at + 14);
    }
  }
  std::optional<Sample> sample;
  if (loaded) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Sample s;
    s.startupMs = static_cast<double>(*loaded - spawned) / 1e6;
    for (int pid : processTree(child)) {
      const std::string base = "/proc/" + std::to_string(pid);
      s.peakRssKiB += kibibytesField(base + "/status", "VmHWM:");
      s.pssKiB += kibibytesField(base + "/smaps_rollup", "Pss:");
      ++s.processes;
    }
    sample = s;
  } else {
    std::fprintf(stderr, "%s did not report load-finished:\n%s\n", program.c_str(), seen.c_str());
  }
  kill(-child, SIGKILL);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(errPipe[0]);
  // Let the killed tree's helpers go before the next run starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return sample;
}

template <typename T>
double median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? static_cast<double>(values[n / 2]) : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  // A second argument names another build of the program to race (an earlier one, say).
  const std::vector<std::pair<std::string, std::string>> programs{{"pelmo", argc > 2 ? argv[2] : PELMO_DESKTOP_PROGRAM},
                                                                   {"minimal", PELMO_MINIMAL_PROGRAM}};
  std::map<std::string, std::vector<Sample>> samples;
  // Pelmo's start-up over the minimal program's within each turn: the machine's drift over the
  // run (other builds, caches) falls on both of a turn alike.
  std::vector<double> turnRatios;
  // A warm-up of each, so both find the same caches.
  for (const auto& [name, path] : programs) runOnce(path);
  for (int run = 0; run < runs; ++run) {
    std::map<std::string, double> turn;
    for (const auto& [name, path] : programs) {
      if (auto sample = runOnce(path)) {
        samples[name].push_back(*sample);
        turn[name] = sample->startupMs;
      }
    }
    if (turn.size() == 2) turnRatios.push_back(turn["pelmo"] / turn["minimal"]);
  }
  std::map<std::string, std::array<double, 3>> medians;
  for (const auto& [name, list] : samples) {
    std::vector<double> startup, rss, pss;
    for (const auto& s : list) {
      startup.push_back(s.startupMs);
      rss.push_back(static_cast<double>(s.peakRssKiB));
      pss.push_back(static_cast<double>(s.pssKiB));
    }
    medians[name] = {median(startup), median(rss), median(pss)};
    std::printf("%-8s runs %zu  start-up to load-finished %.1f ms  peak RSS sum %.1f MiB  PSS sum %.1f MiB  (%d processes)\n",
                name.c_str(), list.size(), medians[name][0], medians[name][1] / 1024, medians[name][2] / 1024,
                list.empty() ? 0 : list.back().processes);
  }
  if (medians.count("pelmo") == 0 || medians.count("minimal") == 0) return 1;
  std::printf("ratio pelmo/minimal (medians): start-up %.3f  peak RSS %.3f  PSS %.3f\n",
              medians["pelmo"][0] / medians["minimal"][0], medians["pelmo"][1] / medians["minimal"][1],
              medians["pelmo"][2] / medians["minimal"][2]);
  const auto interval = pelmo::bench::medianInterval(turnRatios);
  std::printf("start-up pelmo/minimal within each turn: median %.3f [95%% interval %.3f, %.3f], quartiles %.3f to %.3f (%zu turns)\n",
              pelmo::bench::quantile(turnRatios, 0.5), interval.first, interval.second,
              pelmo::bench::quantile(turnRatios, 0.25), pelmo::bench::quantile(turnRatios, 0.75), turnRatios.size());
  return 0;
}
