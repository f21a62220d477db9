#pragma once
// The shop's settings: the deployment values that files only root can change may set over the
// build's, read once at start-up. <folder>/settings.json first, then <folder>/settings.d/*.json
// in name order, a later file's value winning member by member; the folder is the build's
// PELMO_MANAGED_SETTINGS_DIR (/etc/pelmo). A file at fault (not JSON, an unknown or forbidden
// member, a wrong value, not root's alone) refuses them all: the program then runs on the
// build's values. docs/deploying.md documents the members.
//
// The members are one table (settingMembers): a new member is one row, a new section a struct
// member of DeploymentSettings and its rows.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <pelmo/config/app_settings.h>
#include <pelmo/config/deployment_grants.h>
#include <pelmo/json/located_read.h>

namespace pelmo::config {

struct UpdateSection {
  bool automatic = false;  // updates arrive by themselves
  friend bool operator==(const UpdateSection&, const UpdateSection&) = default;
};

struct SupportLogSection {
  bool enabled = false;
  friend bool operator==(const SupportLogSection&, const SupportLogSection&) = default;
};

struct AutostartSection {
  bool enabled = false;  // start with the session (pelmo-settings apply writes the entry)
  friend bool operator==(const AutostartSection&, const AutostartSection&) = default;
};

// Every value the shop's settings may set, in the sections of the file.
struct DeploymentSettings {
  TillSettings till;
  PrintingSettings printing;
  CashDrawerSettings cashDrawer;
  UpdateSection updates;
  SupportLogSection supportLog;
  AutostartSection autostart;
  GrantDeclarations grants;
  friend bool operator==(const DeploymentSettings&, const DeploymentSettings&) = default;
};

// The build's values: build_settings.h and the compiled-in grants.
DeploymentSettings builtInDeploymentSettings();

using LocatedErrors = std::vector<json::LocatedError>;

// One member a file may set, "<section>.<name>".
struct SettingMember {
  std::string_view section;
  std::string_view name;
  std::string_view buildVariable;  // the CMake variable whose value is the default
  // Checks the value found at `path` and stores it; each fault goes to `errors`.
  std::function<void(const json::LocatedValue& value, const std::string& path, DeploymentSettings& into,
                     LocatedErrors& errors)>
      read;
  std::function<nlohmann::ordered_json(const DeploymentSettings&)> show;

  std::string path() const { return std::string(section) + "." + std::string(name); }
};
const std::vector<SettingMember>& settingMembers();

// Members no file may name: they are fixed when Pelmo is built. A top-level one has an empty
// section.
struct ForbiddenMember {
  std::string_view section;
  std::string_view name;
  std::string_view what;  // "the update key"
};
const std::vector<ForbiddenMember>& forbiddenMembers();

// A fault of a settings file: "<file>:<line>:<column>: <member>: <message>" or "<file>: <message>".
using SettingsError = json::FileError;

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kSettingsFolderName = "settings.d";
inline constexpr std::string_view kSettingsFileSuffix = ".json";
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;
inline constexpr std::size_t kMaxSettingsFolderFiles = 100;

struct ManagedSettings {
  // In force: the files' values over the build's, or the build's alone when refused.
  DeploymentSettings values;
  // Per entry of settingMembers(): the file whose value is in force; empty: the build's.
  std::vector<std::string> sources;
  // The files read, in the order they apply.
  std::vector<std::string> files;
  // Any: every file is refused.
  std::vector<SettingsError> errors;

  bool refused() const { return !errors.empty(); }
};

// The settings files of `folder`, each file and folder checked from `trustFrom` down (a root
// prefix: pelmo-settings --root). A missing folder or file is no fault. Files in settings.d
// whose names begin with "." (editors' and tools' temporary files) or do not end in ".json"
// are not read.
ManagedSettings readManagedSettings(const std::filesystem::path& folder, const std::filesystem::path& trustFrom = "/");
// Those of the build's folder, PELMO_MANAGED_SETTINGS_DIR.
ManagedSettings readInstalledSettings();

// The faults of one settings file as it will be once moved into the settings folder (which
// keeps its owner and mode): its contents, and the file itself root's alone and regular. The
// folders it will sit in are checked where it is read from them. A missing file is a fault.
std::vector<SettingsError> checkSettingsFile(const std::filesystem::path& file);

// The text of one settings file, named `file` in errors, stored over `into` member by member
// (the entry of `sources` of each member it sets becomes `file`). Answers its faults; with any,
// `into` may hold part of the file and is to be dropped.
std::vector<SettingsError> readSettingsText(std::string_view text, const std::string& file, DeploymentSettings& into,
                                            std::vector<std::string>& sources);

// The application settings with the deployment's printing, cash drawer and till values.
void applyDeploymentSettings(const DeploymentSettings& values, AppSettings& settings);

}  // namespace pelmo::config
