#include <pelmo/config/managed_settings.h>

#include <algorithm>

#include <pelmo/config/build_settings.h>
#include <pelmo/trusted/trusted_folder.h>

namespace pelmo::config {
namespace {

namespace fs = std::filesystem;
using json::LocatedValue;

std::string joined(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

const ForbiddenMember* forbidden(std::string_view section, std::string_view name) {
  for (const auto& member : forbiddenMembers()) {
    if (member.section == section && member.name == name) return &member;
  }
  return nullptr;
}

std::vector<std::string_view> sectionNames() {
  std::vector<std::string_view> sections;
  for (const auto& member : settingMembers()) {
    if (std::find(sections.begin(), sections.end(), member.section) == sections.end()) sections.push_back(member.section);
  }
  return sections;
}

std::vector<std::string_view> memberNames(std::string_view section) {
  std::vector<std::string_view> names;
  for (const auto& member : settingMembers()) {
    if (member.section == section) names.push_back(member.name);
  }
  return names;
}

std::string forbiddenText(const ForbiddenMember& member) {
  return std::string(member.what) + " is fixed when Pelmo is built and cannot be set in this file";
}

// Checks the sections of a file's root object and stores their members.
void readSections(const LocatedValue& root, DeploymentSettings& into, std::vector<bool>& set, LocatedErrors& errors) {
  if (root.kind() != LocatedValue::Kind::Object) {
    errors.push_back({root.position(), "", "must be an object of sections, not " + root.describe()});
    return;
  }
  const auto sections = sectionNames();
  const auto& members = settingMembers();
  for (const auto& section : root.members()) {
    const std::string sectionPath = json::memberPath("", section.name);
    if (const auto* refused = forbidden("", section.name)) {
      errors.push_back({section.position, sectionPath, forbiddenText(*refused)});
      continue;
    }
    if (std::find(sections.begin(), sections.end(), section.name) == sections.end()) {
      errors.push_back({section.position, sectionPath, "unknown section (the sections are " + joined(sections) + ")"});
      continue;
    }
    if (section.value.kind() != LocatedValue::Kind::Object) {
      errors.push_back({section.value.position(), sectionPath, "must be an object, not " + section.value.describe()});
      continue;
    }
    for (const auto& member : section.value.members()) {
      const std::string path = json::memberPath(sectionPath, member.name);
      const auto row = std::find_if(members.begin(), members.end(), [&](const SettingMember& candidate) {
        return candidate.section == section.name && candidate.name == member.name;
      });
      if (row != members.end()) {
        row->read(member.value, path, into, errors);
        set[static_cast<std::size_t>(row - members.begin())] = true;
      } else if (const auto* refused = forbidden(section.name, member.name)) {
        errors.push_back({member.position, path, forbiddenText(*refused)});
      } else {
        errors.push_back({member.position, path,
                          "unknown member (the members of " + json::quoted(section.name) + " are " +
                              joined(memberNames(section.name)) + ")"});
      }
    }
  }
}

SettingsError wholeFile(const std::string& file, std::string message) { return {file, std::nullopt, "", std::move(message)}; }

bool isSettingsFileName(const std::string& name) {
  return !name.starts_with('.') && name.size() > kSettingsFileSuffix.size() && name.ends_with(kSettingsFileSuffix);
}

// Reads the file `name` of `folder`, shown as `shown`, over `values`.
void readOne(const trusted::TrustedFolder& folder, const std::string& name, const std::string& shown,
             ManagedSettings& read, DeploymentSettings& values, std::vector<std::string>& sources) {
  auto text = folder.read(name, kMaxSettingsFileBytes);
  if (!text) return read.errors.push_back(wholeFile(shown, "refused: " + text.error()));
  if (!*text) return;
  read.files.push_back(shown);
  auto errors = readSettingsText(**text, shown, values, sources);
  read.errors.insert(read.errors.end(), errors.begin(), errors.end());
}

}  // namespace

std::vector<SettingsError> readSettingsText(std::string_view text, const std::string& file, DeploymentSettings& into,
                                            std::vector<std::string>& sources) {
  auto read = json::readLocated(text);
  LocatedErrors errors;
  std::vector<bool> set(settingMembers().size(), false);
  if (const auto* error = std::get_if<json::LocatedError>(&read)) {
    errors.push_back(*error);
  } else {
    readSections(std::get<LocatedValue>(read), into, set, errors);
  }
  sources.resize(set.size());
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (set[i]) sources[i] = file;
  }
  return json::fileErrors(file, std::move(errors));
}

ManagedSettings readManagedSettings(const fs::path& folder, const fs::path& trustFrom) {
  ManagedSettings read;
  read.values = builtInDeploymentSettings();
  read.sources.assign(settingMembers().size(), std::string());
  DeploymentSettings values = read.values;
  std::vector<std::string> sources = read.sources;

  auto opened = trusted::TrustedFolder::open(folder, trustFrom);
  if (!opened) {
    read.errors.push_back(wholeFile(folder.string(), "refused: " + opened.error()));
  } else if (*opened) {
    const trusted::TrustedFolder& top = **opened;
    readOne(top, std::string(kSettingsFileName), (folder / kSettingsFileName).string(), read, values, sources);
    const fs::path dropIns = folder / kSettingsFolderName;
    auto inner = top.folder(std::string(kSettingsFolderName));
    if (!inner) {
      read.errors.push_back(wholeFile(dropIns.string(), "refused: " + inner.error()));
    } else if (*inner) {
      auto names = (*inner)->names();
      if (!names) {
        read.errors.push_back(wholeFile(dropIns.string(), "refused: " + names.error()));
      } else {
        std::erase_if(*names, [](const std::string& name) { return !isSettingsFileName(name); });
        if (names->size() > kMaxSettingsFolderFiles) {
          read.errors.push_back(wholeFile(
              dropIns.string(), "refused: more than " + std::to_string(kMaxSettingsFolderFiles) + " settings files"));
        } else {
          for (const auto& name : *names) readOne(**inner, name, (dropIns / name).string(), read, values, sources);
        }
      }
    }
  }
  if (!read.refused()) {
    read.values = std::move(values);
    read.sources = std::move(sources);
  }
  return read;
}

ManagedSettings readInstalledSettings() { return readManagedSettings(std::string(buildSettings().managedSettingsDir)); }

std::vector<SettingsError> checkSettingsFile(const fs::path& file) {
  const std::string shown = file.string();
  auto text = trusted::readFile(file, kMaxSettingsFileBytes);
  if (!text) return {wholeFile(shown, "refused: " + text.error())};
  if (!*text) return {wholeFile(shown, "no such file")};
  DeploymentSettings scratch;
  std::vector<std::string> sources;
  return readSettingsText(**text, shown, scratch, sources);
}

}  // namespace pelmo::config
