#include <pelmo/update/settings.h>

#include <pelmo/config/build_settings.h>

namespace pelmo::update {
namespace {

const host::Json* member(const host::Json& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string typeName(const host::Json& value) { return value.type_name(); }

}  // namespace

UpdateLimits deploymentLimits() {
  const config::BuildSettings& build = config::buildSettings();
  UpdateLimits limits;
  limits.maxDownloadBytes = build.updateMaxDownloadBytes;
  limits.archive = {build.updateMaxUnpackedBytes, build.updateMaxArchiveEntries};
  limits.maxManifestBytes = build.updateMaxManifestBytes;
  return limits;
}

Result<UpdaterSettings> readUpdaterSettings(const host::Json& section) {
  if (!section.is_object()) return fail("invalid type: " + typeName(section) + ", expected the updater settings object");
  UpdaterSettings settings;

  const host::Json* insecure = member(section, "dangerousInsecureTransportProtocol");
  // The hyphenated spelling is tried only if the first key is absent. A null under the first key
  // therefore hides it and leaves the default in force.
  if (!insecure) insecure = member(section, "dangerous-insecure-transport-protocol");
  if (insecure && !insecure->is_null()) {
    if (!insecure->is_boolean()) return fail("invalid type: " + typeName(*insecure) + ", expected a boolean");
    settings.dangerousInsecureTransportProtocol = insecure->get<bool>();
  }

  // An absent or null list leaves the endpoints empty, which is not an error here.
  if (const auto* endpoints = member(section, "endpoints"); endpoints && !endpoints->is_null()) {
    if (!endpoints->is_array()) return fail("invalid type: " + typeName(*endpoints) + ", expected a sequence");
    for (const auto& entry : *endpoints) {
      if (!entry.is_string()) return fail("invalid type: " + typeName(entry) + ", expected a URL string");
      auto parsed = url::Url::parse(entry.get_ref<const std::string&>());
      if (!parsed) return fail(parsed.error());
      settings.endpoints.push_back(std::move(parsed.value()));
    }
  }

  // The key must be given, but an empty string is accepted; the updater service then starts no
  // automatic updates.
  if (const auto* pubkey = member(section, "pubkey"); pubkey && !pubkey->is_null()) {
    if (!pubkey->is_string()) return fail("invalid type: " + typeName(*pubkey) + ", expected a string");
    settings.pubkey = pubkey->get<std::string>();
  } else {
    return fail("missing field `pubkey`");
  }

  // Taken over as it stands, without a type check.
  if (const auto* windows = member(section, "windows")) settings.windows = *windows;

  if (!settings.dangerousInsecureTransportProtocol) {
    // One endpoint with another scheme rejects all the settings, while an empty list passes.
    for (const auto& endpoint : settings.endpoints) {
      if (endpoint.scheme() != "https") {
        return fail("The configured updater endpoint must use a secure protocol like `https`.");
      }
    }
  }
  return settings;
}

}  // namespace pelmo::update
