#include <pelmo/process_service/relaunch_rule.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <pelmo/config/development.h>
#include <pelmo/host/command_line.h>
#include <pelmo/process/relaunch.h>

#include <pelmo/process_service/plist_reader.h>

namespace pelmo::process_service {

namespace {

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string data;
  char buffer[8192];
  // The last read usually comes up short and sets the fail state, so gcount decides whether bytes
  // remain: 10000 bytes arrive as 8192 and then 1808. The size check inside the loop stops a huge
  // file after at most one block past the limit.
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    data.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (data.size() > kMaxPropertyListBytes) return std::nullopt;
  }
  if (file.bad()) return std::nullopt;
  return data;
}

// A name that stays inside the executable's directory.
bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::string relaunchProgram(const std::string& executablePath, const config::TargetConstants& target) {
  if (target.bundleExecutableDirName.empty() || target.bundleContentsDirName.empty()) return executablePath;
  std::filesystem::path executable(executablePath);
  std::filesystem::path executableDir = executable.parent_path();
  std::filesystem::path contentsDir = executableDir.parent_path();
  // Both directory names must match before the property list is looked for; with the names MacOS
  // and Contents, X.app/Contents/MacOS/x passes and /usr/bin/x does not.
  if (executableDir.filename() != target.bundleExecutableDirName ||
      contentsDir.filename() != target.bundleContentsDirName) {
    return executablePath;
  }
  auto data = readSmallFile(contentsDir / target.bundleInfoFile);
  if (!data) return executablePath;
  auto name = stringFromPropertyList(*data, std::string(target.bundleExecutableKey));
  if (!name || !isPlainFileName(*name)) return executablePath;
  return (executableDir / *name).string();
}

std::vector<std::string> relaunchArguments(const std::vector<std::string>& argv,
                                           std::span<const std::string_view> optionsWithValues) {
  if (argv.size() < 2) return {};
  return host::splitCommandLine(std::vector<std::string>(argv.begin() + 1, argv.end()), optionsWithValues).options;
}

void relaunchApplication(const host::App& app) {
  const std::string& executable = app.executablePath();
  if (executable.empty()) {
    std::fflush(nullptr);
    _exit(0);
  }
  process::relaunch(relaunchProgram(executable, config::currentTarget()),
                    relaunchArguments(app.arguments(),
                                      config::optionsWithValues(app.settings().development.developmentBuild)));
}

}  // namespace pelmo::process_service
