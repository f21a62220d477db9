#pragma once
// Which program a restart starts, and the restart itself.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/config/target.h>
#include <pelmo/host/app.h>

namespace pelmo::process_service {

// The program a restart starts for the executable taken at start-up. On targets with
// application bundles, an executable in <bundle>/Contents/MacOS is replaced by the file named
// by the string CFBundleExecutable of <bundle>/Contents/Info.plist in the same directory, so a
// bundle replaced by an update whose executable has a new name starts correctly. Otherwise
// (no bundle, no readable property list, no such string key, or a value that is not a plain
// file name) the executable's own path.
std::string relaunchProgram(const std::string& executablePath, const config::TargetConstants& target);

// The arguments a restart passes on, from the ending process's (program name first): its own
// options (with the values of `optionsWithValues`), never the links it was started with, so a
// restart does not deliver them again.
std::vector<std::string> relaunchArguments(const std::vector<std::string>& argv,
                                           std::span<const std::string_view> optionsWithValues = {});

// The host's restart step: starts relaunchProgram(app.executablePath(), currentTarget())
// with relaunchArguments(app.arguments()), then ends the process with
// status 0, also when nothing could be started or the executable's path is unknown.
[[noreturn]] void relaunchApplication(const host::App& app);

}  // namespace pelmo::process_service
