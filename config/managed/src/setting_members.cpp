// The members of the shop's settings file: one row each, naming its section and member, the
// CMake variable of its default, where it is kept and how its value is checked.

#include <pelmo/config/build_settings.h>
#include <pelmo/config/managed_settings.h>

#include "value_checks.h"

namespace pelmo::config {
namespace {

using json::LocatedValue;

// Checks one value and stores it in `out`; each fault goes to `errors`.
template <typename Value>
using ValueReader = void (*)(const LocatedValue& value, const std::string& path, Value& out, LocatedErrors& errors);

void fault(LocatedErrors& errors, const LocatedValue& value, const std::string& path, std::string message) {
  errors.push_back({value.position(), path, std::move(message)});
}

void flag(const LocatedValue& value, const std::string& path, bool& out, LocatedErrors& errors) {
  if (value.kind() != LocatedValue::Kind::Boolean) return fault(errors, value, path, "must be true or false, not " + value.describe());
  out = value.boolean();
}

// A text whose rule `check` gives the fault of, if any.
template <std::optional<std::string> (*check)(std::string_view)>
void checkedText(const LocatedValue& value, const std::string& path, std::string& out, LocatedErrors& errors) {
  if (value.kind() != LocatedValue::Kind::String) return fault(errors, value, path, "must be a string, not " + value.describe());
  if (auto why = check(value.text())) return fault(errors, value, path, *why);
  out = value.text();
}

// A whole number that is one of `allowed`: "must be 80 or 58".
template <int... allowed>
void oneOf(const LocatedValue& value, const std::string& path, int& out, LocatedErrors& errors) {
  if (value.kind() != LocatedValue::Kind::Integer || ((value.integer() != allowed) && ...)) {
    std::string choices;
    for (int choice : {allowed...}) choices += (choices.empty() ? "" : " or ") + std::to_string(choice);
    return fault(errors, value, path, "must be " + choices + ", not " + value.describe());
  }
  out = static_cast<int>(value.integer());
}

// A whole number from `low` to `high`.
template <int low, int high>
void between(const LocatedValue& value, const std::string& path, int& out, LocatedErrors& errors) {
  if (value.kind() != LocatedValue::Kind::Integer || value.integer() < low || value.integer() > high) {
    return fault(errors, value, path,
                 "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
                     value.describe());
  }
  out = static_cast<int>(value.integer());
}

template <bool allow>
void grantList(const LocatedValue& value, const std::string& path, std::vector<GrantDeclaration>& out,
               LocatedErrors& errors) {
  out = readGrantList(value, path, allow, errors);
}

nlohmann::ordered_json shown(bool value) { return value; }
nlohmann::ordered_json shown(int value) { return value; }
nlohmann::ordered_json shown(const std::string& value) { return value; }
nlohmann::ordered_json shown(const std::vector<GrantDeclaration>& value) { return grantListJson(value); }

// The row of `<section>.<name>`, kept at settings.*sectionField.*field.
template <typename Section, typename Value>
SettingMember row(std::string_view section, std::string_view name, std::string_view buildVariable,
                  Section DeploymentSettings::*sectionField, Value Section::*field, ValueReader<Value> reader) {
  return SettingMember{
      section, name, buildVariable,
      [=](const LocatedValue& value, const std::string& path, DeploymentSettings& into, LocatedErrors& errors) {
        reader(value, path, into.*sectionField.*field, errors);
      },
      [=](const DeploymentSettings& settings) { return shown(settings.*sectionField.*field); }};
}

}  // namespace

const std::vector<SettingMember>& settingMembers() {
  using S = DeploymentSettings;
  static const std::vector<SettingMember> members = {
      row("till", "enabled", "PELMO_TILL_MODE", &S::till, &TillSettings::enabled, flag),
      row("till", "exit_keys", "PELMO_TILL_EXIT_KEYS", &S::till, &TillSettings::exitKeys,
          checkedText<detail::keyChordFault>),
      row("printing", "silent", "PELMO_SILENT_PRINTING", &S::printing, &PrintingSettings::silent, flag),
      row("printing", "receipt_printer", "PELMO_RECEIPT_PRINTER", &S::printing, &PrintingSettings::receiptPrinter,
          checkedText<detail::queueNameFault>),
      row("printing", "page_printer", "PELMO_PAGE_PRINTER", &S::printing, &PrintingSettings::pagePrinter,
          checkedText<detail::queueNameFault>),
      row("printing", "paper_width_mm", "PELMO_PAPER_WIDTH_MM", &S::printing, &PrintingSettings::paperWidthMm,
          oneOf<80, 58>),
      row("cash_drawer", "printer", "PELMO_CASH_DRAWER_PRINTER", &S::cashDrawer, &CashDrawerSettings::printer,
          checkedText<detail::queueNameFault>),
      row("cash_drawer", "pin", "PELMO_CASH_DRAWER_PIN", &S::cashDrawer, &CashDrawerSettings::pin, oneOf<2, 5>),
      row("cash_drawer", "pulse_on_ms", "PELMO_CASH_DRAWER_PULSE_ON_MS", &S::cashDrawer, &CashDrawerSettings::pulseOnMs,
          between<2, 510>),
      row("cash_drawer", "pulse_off_ms", "PELMO_CASH_DRAWER_PULSE_OFF_MS", &S::cashDrawer,
          &CashDrawerSettings::pulseOffMs, between<2, 510>),
      row("updates", "automatic", "PELMO_AUTO_UPDATE", &S::updates, &UpdateSection::automatic, flag),
      row("support_log", "enabled", "PELMO_SUPPORT_LOG", &S::supportLog, &SupportLogSection::enabled, flag),
      row("autostart", "enabled", "PELMO_AUTOSTART", &S::autostart, &AutostartSection::enabled, flag),
      row("grants", "allow", "PELMO_DEPLOYMENT_GRANTS", &S::grants, &GrantDeclarations::allow, grantList<true>),
      row("grants", "deny", "PELMO_DEPLOYMENT_GRANTS", &S::grants, &GrantDeclarations::deny, grantList<false>),
  };
  return members;
}

const std::vector<ForbiddenMember>& forbiddenMembers() {
  static const std::vector<ForbiddenMember> members = {
      {"", "app_origin", "the web application's origin"},
      {"", "public_website", "the public website"},
      {"", "product_domain", "the product domain"},
      {"", "development", "the development build switch"},
      {"updates", "pubkey", "the update key"},
      {"updates", "host", "the update host"},
  };
  return members;
}

DeploymentSettings builtInDeploymentSettings() {
  const BuildSettings& build = buildSettings();
  DeploymentSettings settings;
  settings.till = builtInTill();
  settings.printing = builtInPrinting();
  settings.cashDrawer = builtInCashDrawer();
  settings.updates.automatic = build.autoUpdate;
  settings.supportLog.enabled = build.supportLog;
  settings.autostart.enabled = build.autostart;
  settings.grants = builtInGrants();
  return settings;
}

void applyDeploymentSettings(const DeploymentSettings& values, AppSettings& settings) {
  settings.printing = values.printing;
  settings.cashDrawer = values.cashDrawer;
  settings.till = values.till;
}

}  // namespace pelmo::config
