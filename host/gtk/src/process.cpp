/*
 * Lets the process read its own identity and replace itself: path and arguments come from /proc,
 * and relaunch hands such values to execv, which keeps the process ID and current environment.
 * Variables must therefore be cleared before relaunching if the new image is not to inherit them.
 * Failed reads give empty results, and a failed exec simply returns.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <unistd.h>

#include <pelmo/host/gtk/run.h>

#include "host_state.h"

namespace pelmo::host::gtk {

std::string currentExecutablePath() {
  std::string path(4096, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) return {};
  // readlink writes no terminator, so its count alone sets the length.
  path.resize(static_cast<std::size_t>(length));
  return path;
}

std::vector<std::string> currentArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    // An unterminated last piece still counts: "a\0\0b" gives "a", "" and "b", so empty arguments
    // survive.
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

void clearInspectorServerVariables(bool keepAutomationServer) {
  constexpr std::string_view kFamily = "WEBKIT_INSPECTOR_";
  constexpr std::string_view kAutomationServer = "WEBKIT_INSPECTOR_SERVER";
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view variable(*entry);
    std::string_view name = variable.substr(0, variable.find('='));
    if (!name.starts_with(kFamily)) continue;
    if (keepAutomationServer && name == kAutomationServer) continue;
    names.emplace_back(name);
  }
  // Collected first: unsetenv rearranges the environment being walked.
  for (const auto& name : names) unsetenv(name.c_str());
}

void relaunch(const std::string& executable, const std::vector<std::string>& argv) {
  if (executable.empty()) return;
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  // An empty list still gets an argv[0], the path itself.
  if (pointers.empty()) pointers.push_back(const_cast<char*>(executable.c_str()));
  pointers.push_back(nullptr);
  // execv discards unwritten stdio buffers with the old image.
  std::fflush(nullptr);
  execv(executable.c_str(), pointers.data());
  // Only reached when the start failed; the caller ends the process with code 0.
}

void endProcess(int status) {
  // _exit runs no atexit handlers or static destructors and flushes no stdio, hence this step.
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace pelmo::host::gtk
