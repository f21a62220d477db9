#include "cpu_time.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace pelmo::bench {

namespace {

// The sum of the run time of every thread of `pid`.
long long processRunTime(int pid) {
  long long sum = 0;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
    long long ns = 0;
    if (stat >> ns) sum += ns;
  }
  closedir(dir);
  return sum;
}

struct ProcessInfo {
  std::string name;
  int parent = 0;
};

ProcessInfo processInfo(int pid) {
  ProcessInfo info;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Name:\t", 0) == 0) info.name = line.substr(6);
    if (line.rfind("PPid:\t", 0) == 0) info.parent = std::atoi(line.c_str() + 6);
  }
  return info;
}

bool descendsFrom(int pid, int ancestor) {
  for (int hops = 0; pid > 1 && hops < 16; ++hops) {
    pid = processInfo(pid).parent;
    if (pid == ancestor) return true;
  }
  return false;
}

}  // namespace

CpuTime CpuTime::now() {
  // The web processes are found once: they live as long as their contexts, which outlive the bench.
  static std::map<int, bool> webProcesses;
  CpuTime time;
  const int self = getpid();
  time.ui = processRunTime(self);
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return time;
  while (dirent* entry = readdir(dir)) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    auto known = webProcesses.find(pid);
    if (known == webProcesses.end()) {
      // The kernel keeps the first 15 bytes of a command's name. The network process carries the
      // custom schemes' requests between the web process and this one.
      const std::string name = processInfo(pid).name;
      bool web = (name == "WebKitWebProces" || name == "WebKitNetworkPr") && descendsFrom(pid, self);
      known = webProcesses.emplace(pid, web).first;
    }
    if (known->second) time.web += processRunTime(pid);
  }
  closedir(dir);
  return time;
}

}  // namespace pelmo::bench
