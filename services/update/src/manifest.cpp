#include <pelmo/update/manifest.h>

namespace pelmo::update {
namespace {

// The pointer refers into `object`, so it is valid only while that JSON value lives unchanged.
const host::Json* member(const host::Json& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Absent and null both mean "not given" for the optional members.
const host::Json* optionalMember(const host::Json& object, std::string_view key) {
  const host::Json* value = member(object, key);
  return value && !value->is_null() ? value : nullptr;
}

Error wrongType(const host::Json& value, std::string_view expected) {
  return fail("invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected));
}

Result<std::string> readString(const host::Json& value) {
  if (!value.is_string()) return wrongType(value, "a string");
  return value.get<std::string>();
}

Result<url::Url> readUrl(const host::Json& value) {
  if (!value.is_string()) return wrongType(value, "a URL string");
  auto parsed = url::Url::parse(value.get_ref<const std::string&>());
  if (!parsed) return fail(parsed.error());
  return std::move(parsed.value());
}

// Both fields are looked up before either is parsed, so a missing signature is reported ahead of a
// malformed URL. A null counts as present here and fails with a type error.
Result<PackageEntry> readPlatformEntry(const host::Json& value) {
  if (!value.is_object()) return wrongType(value, "a platform object");
  const host::Json* urlValue = member(value, "url");
  if (!urlValue) return fail("missing field `url`");
  const host::Json* signature = member(value, "signature");
  if (!signature) return fail("missing field `signature`");
  auto parsedUrl = readUrl(*urlValue);
  if (!parsedUrl) return fail(parsedUrl.error());
  auto text = readString(*signature);
  if (!text) return fail(text.error());
  return PackageEntry{std::move(parsedUrl.value()), std::move(text.value())};
}

}  // namespace

Result<UpdateManifest> readManifest(const host::Json& value) {
  if (!value.is_object()) return wrongType(value, "the release manifest object");
  UpdateManifest manifest;

  const host::Json* version = member(value, "version");
  const host::Json* alias = member(value, "name");
  if (version && alias) return fail("duplicate field `version`");
  if (!version) version = alias;
  if (!version) return fail("missing field `version`");
  if (!version->is_string()) return wrongType(*version, "a version string");
  std::string_view text = version->get_ref<const std::string&>();
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  auto parsedVersion = semver::parse(text);
  if (!parsedVersion) return fail(parsedVersion.error());
  manifest.version = std::move(parsedVersion.value());

  if (const auto* notes = optionalMember(value, "notes")) {
    auto read = readString(*notes);
    if (!read) return fail(read.error());
    manifest.notes = std::move(read.value());
  }

  if (const auto* date = optionalMember(value, "pub_date")) {
    if (!date->is_string()) return wrongType(*date, "an RFC 3339 date-time string");
    auto parsed = datetime::parseRfc3339(date->get_ref<const std::string&>());
    if (!parsed) return fail("invalid value for `pub_date`: " + parsed.error());
    manifest.pubDate = parsed.value();
  }

  if (const auto* rollout = optionalMember(value, "rollout")) {
    if (!rollout->is_number()) return wrongType(*rollout, "a share from 0 to 100");
    const double share = rollout->get<double>();
    if (!(share >= 0 && share <= 100)) {
      return fail("invalid value for `rollout`: " + rollout->dump() + " is not a share from 0 to 100");
    }
    manifest.rollout = share;
  }

  if (const auto* platforms = optionalMember(value, "platforms")) {
    if (!platforms->is_object()) return wrongType(*platforms, "a map of platforms");
    std::map<std::string, PackageEntry> entries;
    for (const auto& [key, entry] : platforms->items()) {
      auto read = readPlatformEntry(entry);
      if (!read) return fail(read.error());
      entries.emplace(key, std::move(read.value()));
    }
    manifest.platforms = std::move(entries);
    return manifest;
  }

  const host::Json* urlValue = optionalMember(value, "url");
  if (!urlValue) return fail("the `url` field was not set on the updater response");
  const host::Json* signature = optionalMember(value, "signature");
  if (!signature) return fail("the `signature` field was not set on the updater response");
  auto parsedUrl = readUrl(*urlValue);
  if (!parsedUrl) return fail(parsedUrl.error());
  auto signatureText = readString(*signature);
  if (!signatureText) return fail(signatureText.error());
  manifest.flat = PackageEntry{std::move(parsedUrl.value()), std::move(signatureText.value())};
  return manifest;
}

}  // namespace pelmo::update
