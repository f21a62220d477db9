#include "till_process.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace pelmo::testing {
namespace {

namespace fs = std::filesystem;

struct ProcessFacts {
  pid_t parent = 0;
  std::string name;
};

std::map<pid_t, ProcessFacts> allProcesses() {
  std::map<pid_t, ProcessFacts> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold blanks and parentheses.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    ProcessFacts facts;
    rest >> state >> facts.parent;
    facts.name = line.substr(open + 1, close - open - 1);
    found[pid] = facts;
  }
  closedir(proc);
  return found;
}

Window windowOfProcess(Display* display, Window window, Atom pidAtom, pid_t pid) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* value = nullptr;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &value) ==
          Success &&
      value != nullptr) {
    const bool match = items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid;
    XFree(value);
    // The shown window, not the program's hidden ones (its leader, the receipt's view).
    XWindowAttributes attributes{};
    if (match && XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable) {
      return window;
    }
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count && found == 0; ++i) found = windowOfProcess(display, children[i], pidAtom, pid);
    if (children != nullptr) XFree(children);
  }
  return found;
}

}  // namespace

std::string tillProgram() { return PELMO_TILL_PROGRAM; }
std::string tillOrigin() { return PELMO_TILL_ORIGIN; }
std::uint16_t tillOriginPort() { return static_cast<std::uint16_t>(std::stoi(tillOrigin().substr(tillOrigin().rfind(':') + 1))); }
std::uint16_t tillUpdatePort() { return PELMO_TILL_UPDATE_PORT; }

std::vector<pid_t> processTree(pid_t root, const std::string& name) {
  const auto processes = allProcesses();
  std::vector<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, facts] : processes) {
      if (std::find(tree.begin(), tree.end(), facts.parent) != tree.end() &&
          std::find(tree.begin(), tree.end(), pid) == tree.end()) {
        tree.push_back(pid);
        grew = true;
      }
    }
  }
  std::vector<pid_t> named;
  for (pid_t pid : tree) {
    auto facts = processes.find(pid);
    if (facts != processes.end() && facts->second.name.starts_with(name)) named.push_back(pid);
  }
  return named;
}

TillProcess::TillProcess(const fs::path& home, const std::vector<std::string>& environment,
                         const std::string& executable) {
  fs::create_directories(home);
  std::vector<std::string> variables = {"HOME=" + home.string(),
                                        "XDG_DATA_HOME=" + (home / "data").string(),
                                        "XDG_CACHE_HOME=" + (home / "cache").string(),
                                        "XDG_STATE_HOME=" + (home / "state").string(),
                                        "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "PELMO_REPORT_LOAD_FINISHED=1"};
  variables.insert(variables.end(), environment.begin(), environment.end());
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    for (auto& variable : variables) putenv(variable.data());
    execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  group_ = child;
}

TillProcess::~TillProcess() {
  if (group_ <= 0) return;
  const auto tree = processTree(group_);
  ::kill(-group_, SIGKILL);
  for (pid_t pid : tree) ::kill(pid, SIGKILL);
  if (!status_) waitpid(group_, nullptr, 0);
}

pid_t TillProcess::pid() {
  if (status_) return 0;
  int status = 0;
  if (waitpid(group_, &status, WNOHANG) == group_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return 0;
  }
  return group_;
}

std::vector<pid_t> TillProcess::processes() const { return status_ ? std::vector<pid_t>{} : processTree(group_); }

std::vector<pid_t> TillProcess::webProcesses() const {
  return status_ ? std::vector<pid_t>{} : processTree(group_, "WebKitWebProces");
}

std::optional<pid_t> TillProcess::networkProcess() const {
  auto found = status_ ? std::vector<pid_t>{} : processTree(group_, "WebKitNetworkPr");
  if (found.empty()) return std::nullopt;
  return found.front();
}

void TillProcess::kill() {
  if (status_) return;
  ::kill(group_, SIGKILL);
  waitForExit(std::chrono::seconds(10));
}

std::optional<int> TillProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_ && std::chrono::steady_clock::now() < deadline) {
    if (pid() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

bool TillProcess::pressKey(unsigned long keysym) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  const Window window = windowOfProcess(display, DefaultRootWindow(display), pidAtom, group_);
  bool sent = false;
  if (window != 0) {
    // Through the XTest extension, as a keyboard's press: the window takes the focus first.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display, keysym);
    sent = XTestFakeKeyEvent(display, code, True, 0) != 0 && XTestFakeKeyEvent(display, code, False, 0) != 0;
    XSync(display, False);
  }
  XCloseDisplay(display);
  return sent;
}

}  // namespace pelmo::testing
