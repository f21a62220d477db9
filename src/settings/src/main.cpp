// pelmo-settings: the shop's settings (docs/deploying.md), read by the program's own code.
//
//   pelmo-settings check [--root DIR] [FILE...]  each fault on standard error; status 1 on any
//   pelmo-settings show [--root DIR]             the values in force and where each comes from
//   pelmo-settings apply [--root DIR]            (root) the autostart entry and the polkit rule
//
// Without FILE, check reads the installed files, as the program does at start-up. --root names
// the folder a system is kept in (a throwaway root, dpkg's DPKG_ROOT): its settings are read
// from there, checked from that folder down, and apply writes below it.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <pelmo/config/build_settings.h>
#include <pelmo/config/managed_settings.h>

#include "outside_files.h"

namespace {

namespace fs = std::filesystem;
using pelmo::config::ManagedSettings;
using pelmo::config::SettingsError;

constexpr const char* kUsage =
    "usage: pelmo-settings check [--root DIR] [FILE...]\n"
    "       pelmo-settings show [--root DIR]\n"
    "       pelmo-settings apply [--root DIR]\n";

struct Invocation {
  std::string command;
  fs::path root = "/";
  std::vector<std::string> files;
};

std::optional<Invocation> parse(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Invocation invocation{argv[1]};
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--root" && i + 1 < argc) {
      invocation.root = argv[++i];
    } else if (argument.starts_with("--root=")) {
      invocation.root = argument.substr(7);
    } else if (argument.starts_with("-") && argument != "-") {
      return std::nullopt;
    } else {
      invocation.files.push_back(argument);
    }
  }
  if (invocation.root.empty()) invocation.root = "/";
  const bool known = invocation.command == "check" || invocation.command == "show" || invocation.command == "apply";
  if (!known || (invocation.command != "check" && !invocation.files.empty())) return std::nullopt;
  return invocation;
}

// The build's settings folder in the system kept in `root`.
fs::path settingsFolder(const Invocation& invocation) {
  return invocation.root / fs::path(std::string(pelmo::config::buildSettings().managedSettingsDir)).relative_path();
}

ManagedSettings installed(const Invocation& invocation) {
  return pelmo::config::readManagedSettings(settingsFolder(invocation), invocation.root);
}

void printErrors(const std::vector<SettingsError>& errors) {
  for (const auto& error : errors) std::fprintf(stderr, "%s\n", error.text().c_str());
}

int check(const Invocation& invocation) {
  std::vector<SettingsError> errors;
  std::vector<std::string> files = invocation.files;
  if (files.empty()) {
    ManagedSettings read = installed(invocation);
    errors = read.errors;
    files = read.files;
    if (files.empty() && errors.empty()) std::printf("no settings files in %s\n", settingsFolder(invocation).c_str());
  } else {
    for (const auto& file : files) {
      auto faults = pelmo::config::checkSettingsFile(file);
      errors.insert(errors.end(), faults.begin(), faults.end());
    }
  }
  printErrors(errors);
  for (const auto& file : files) {
    bool good = true;
    for (const auto& error : errors) good = good && error.file != file;
    if (good) std::printf("%s: good\n", file.c_str());
  }
  return errors.empty() ? 0 : 1;
}

int show(const Invocation& invocation) {
  const ManagedSettings read = installed(invocation);
  if (read.refused()) {
    std::fprintf(stderr, "the shop's settings are refused; Pelmo runs on its built-in values:\n");
    printErrors(read.errors);
  }
  const auto& members = pelmo::config::settingMembers();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string source = read.sources[i].empty() ? "built in" : read.sources[i];
    std::printf("%s = %s  (%s)\n", members[i].path().c_str(), members[i].show(read.values).dump().c_str(),
                source.c_str());
  }
  return read.refused() ? 1 : 0;
}

// The bundle's folder as the system in `root` names it: pelmo-settings sits beside the program.
std::string bundleFolder(const fs::path& root) {
  std::error_code error;
  const fs::path folder = fs::read_symlink("/proc/self/exe", error).parent_path();
  const fs::path resolvedRoot = fs::weakly_canonical(root, error);
  const fs::path relative = folder.lexically_relative(resolvedRoot);
  if (resolvedRoot == "/" || relative.empty() || *relative.begin() == "..") return folder.string();
  return (fs::path("/") / relative).string();
}

int apply(const Invocation& invocation) {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "pelmo-settings apply: only root may apply the shop's settings\n");
    return 1;
  }
  const ManagedSettings read = installed(invocation);
  if (read.refused()) {
    std::fprintf(stderr, "the shop's settings are refused; applying Pelmo's built-in values:\n");
    printErrors(read.errors);
  }
  bool failed = read.refused();
  for (const auto& file : pelmo::settings_tool::outsideFiles(read.values, bundleFolder(invocation.root))) {
    auto done = pelmo::settings_tool::putInPlace(file, invocation.root);
    if (!done) {
      std::fprintf(stderr, "pelmo-settings apply: %s\n", done.error().c_str());
      failed = true;
    } else if (*done) {
      std::printf("%s\n", (*done)->c_str());
    }
  }
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto invocation = parse(argc, argv);
  if (!invocation) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (invocation->command == "check") return check(*invocation);
  if (invocation->command == "show") return show(*invocation);
  return apply(*invocation);
}
