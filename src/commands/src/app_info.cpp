/*
 * Turns the build's package macros and a target's constants into one record of strings, which
 * toJson then copies member by member into a JSON object.
 */
#include <pelmo/commands/app_info.h>

namespace pelmo::commands {

AppInfo appInfoFor(const config::TargetConstants& target) {
  return AppInfo{PELMO_PACKAGE_VERSION, PELMO_PACKAGE_NAME, std::string(target.platform), std::string(target.arch)};
}

host::Json toJson(const AppInfo& info) {
  host::Json record = host::Json::object();
  record["version"] = info.version;
  record["name"] = info.name;
  record["platform"] = info.platform;
  record["arch"] = info.arch;
  return record;
}

}  // namespace pelmo::commands
