/*
 * Holds the decisions of an update check that need no network: building request headers and
 * endpoint URLs, finding the directory to replace, choosing the package for this platform and
 * judging whether a release is offered. The functions share no state and work on their arguments
 * alone. A check first expands an endpoint template, and once a manifest has been read it selects
 * a package and compares versions. Refusals come back as failed results whose text is meant for
 * the caller.
 */
#include <pelmo/update/check_rules.h>

#include <pelmo/http/headers.h>

#include <algorithm>
#include <array>
#include <vector>

namespace pelmo::update {
namespace {

// `from` must not be empty, since an empty match would be found at every position and the loop
// would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues behind the inserted text, so a value that contains the placeholder itself is not
    // expanded again by this call.
    at += to.size();
  }
}

// Works on the text alone: "/opt/pelmo/app" gives "/opt/pelmo", "/app" gives "/", and a name
// without a slash gives an empty string, which callers treat as failure.
std::string parentOf(std::string_view path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string quotedKeyList(const std::array<std::string, 2>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    out += keys[i];
    out += '"';
  }
  return out + "]";
}

}  // namespace

// Keeps earlier headers of the same name, unlike setHeader.
Result<void> appendHeader(host::Headers& headers, std::string_view name, std::string_view value) {
  if (!http::isValidHeaderName(name)) return fail(std::string(http::kInvalidHeaderName));
  if (!http::isValidHeaderValue(value)) return fail(std::string(http::kInvalidHeaderValue));
  headers.emplace_back(std::string(name), std::string(value));
  return {};
}

// Both checks come before the removal, so a refused name or value leaves the list as it was.
// Afterwards exactly one header of this name remains, at the end of the list.
Result<void> setHeader(host::Headers& headers, std::string_view name, std::string_view value) {
  if (!http::isValidHeaderName(name)) return fail(std::string(http::kInvalidHeaderName));
  if (!http::isValidHeaderValue(value)) return fail(std::string(http::kInvalidHeaderValue));
  std::erase_if(headers, [&](const auto& header) { return http::headerNameEquals(header.first, name); });
  headers.emplace_back(std::string(name), std::string(value));
  return {};
}

// Escapes "+" because many servers read it as a space in a query: "1.2.0+b5" becomes "1.2.0%2Bb5".
std::string encodeVersionForUrl(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(version.size());
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and give a
  // negative index into kHex.
  for (unsigned char c : version) {
    if (c < 0x20 || c == 0x7f || c == '+' || c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Result<url::Url> expandEndpoint(const url::Url& endpoint, const EndpointValues& values) {
  std::string text = endpoint.href();
  const std::string version = encodeVersionForUrl(values.currentVersion);
  // The URL parser percent-encodes braces in a path but leaves them in a query, so a template such
  // as "/{{target}}?v={{current_version}}" holds both spellings after loading. Each placeholder is
  // therefore replaced in both.
  replaceAll(text, "%7B%7Bcurrent_version%7D%7D", version);
  replaceAll(text, "%7B%7Btarget%7D%7D", values.target);
  replaceAll(text, "%7B%7Barch%7D%7D", values.arch);
  replaceAll(text, "%7B%7Bbundle_type%7D%7D", values.bundleType);
  replaceAll(text, "{{current_version}}", version);
  replaceAll(text, "{{target}}", values.target);
  replaceAll(text, "{{arch}}", values.arch);
  replaceAll(text, "{{bundle_type}}", values.bundleType);
  auto parsed = url::Url::parse(text);
  if (!parsed) return fail(parsed.error());
  return std::move(parsed.value());
}

Result<std::string> installLocationFor(std::string_view executablePath, const config::TargetConstants& target) {
  std::string directory = parentOf(executablePath);
  if (directory.empty()) return fail("Failed to determine updater package extract path.");
  // The rule looks for the bundle layout anywhere in the directory path, as written.
  constexpr std::string_view kBundleLayout = "Contents/MacOS";
  std::string_view layout = target.bundleExecutableDirSuffix.empty() ? kBundleLayout : target.bundleExecutableDirSuffix;
  if (directory.find(layout) != std::string::npos) {
    // Two levels up from the executable's directory: "/Applications/Pelmo.app/Contents/MacOS"
    // gives "/Applications/Pelmo.app". A relative "Contents/MacOS" leaves nothing and fails below.
    std::string bundle = parentOf(parentOf(directory));
    if (bundle.empty()) return fail("Failed to determine updater package extract path.");
    return bundle;
  }
  return directory;
}

Result<PackageEntry> selectPackage(const UpdateManifest& manifest, const std::optional<std::string>& customTarget,
                                   const std::array<std::string, 2>& platformKeys) {
  // Relies on the manifest having `flat` set whenever `platforms` is not. The flat form has one
  // package, so a custom target plays no part here.
  if (!manifest.platforms) return *manifest.flat;
  const auto& platforms = *manifest.platforms;
  // A custom target is looked up by its exact key, with no fallback to the platform keys.
  if (customTarget) {
    auto found = platforms.find(*customTarget);
    if (found == platforms.end()) {
      return fail("the platform `" + *customTarget + "` was not found in the response `platforms` object");
    }
    return found->second;
  }
  // The order of the keys is their priority: the first one present wins.
  for (const std::string& key : platformKeys) {
    auto found = platforms.find(key);
    if (found != platforms.end()) return found->second;
  }
  return fail("None of the fallback platforms `" + quotedKeyList(platformKeys) +
              "` were found in the response `platforms` object");
}

bool shouldOffer(const semver::Version& running, const semver::Version& release, bool allowDowngrades) {
  if (allowDowngrades) return !(release == running);
  return semver::compare(release, running) > 0;
}

// Gives equal content the same member order at every depth: {"b":1,"a":[{"d":2,"c":3}]} becomes
// {"a":[{"c":3,"d":2}],"b":1}. Array elements keep their places, since their order carries
// meaning.
host::Json sortedKeys(const host::Json& value) {
  if (value.is_object()) {
    // Sorts pointers, so the nested values are not copied just to be put in order.
    std::vector<const std::pair<const std::string, host::Json>*> members;
    members.reserve(value.size());
    for (const auto& member : value.get_ref<const host::Json::object_t&>()) members.push_back(&member);
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    host::Json out = host::Json::object();
    for (const auto* member : members) out.emplace(member->first, sortedKeys(member->second));
    return out;
  }
  if (value.is_array()) {
    host::Json out = host::Json::array();
    for (const auto& member : value) out.push_back(sortedKeys(member));
    return out;
  }
  return value;
}

}  // namespace pelmo::update
