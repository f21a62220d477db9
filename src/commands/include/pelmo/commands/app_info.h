#pragma once
// The record "get_app_info" answers.

#include <string>

#include <pelmo/config/target.h>
#include <pelmo/host/types.h>

namespace pelmo::commands {

struct AppInfo {
  std::string version;   // the package version, the project version ("1.0.0" as shipped)
  std::string name;      // the package name, "pelmo-desktop"
  std::string platform;  // "linux", "macos"
  std::string arch;      // "x86_64"
};

AppInfo appInfoFor(const config::TargetConstants& target);

// {"version":..,"name":..,"platform":..,"arch":..} in that member order.
host::Json toJson(const AppInfo& info);

}  // namespace pelmo::commands
