#pragma once
// The pure rules of an update check: request headers, endpoint expansion, the install
// location, package selection, the offer rule and the metadata answered to the page.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/config/target.h>
#include <pelmo/host/types.h>
#include <pelmo/semver/semver.h>
#include <pelmo/support/result.h>
#include <pelmo/update/manifest.h>
#include <pelmo/url/url.h>

namespace pelmo::update {

// Sets name: value in `headers`, replacing an earlier header of the same name (ASCII case
// ignored). Fails with "invalid HTTP header name" / "failed to parse header value".
Result<void> setHeader(host::Headers& headers, std::string_view name, std::string_view value);
// Appends name: value, keeping earlier headers of the same name; same checks.
Result<void> appendHeader(host::Headers& headers, std::string_view name, std::string_view value);

struct EndpointValues {
  std::string currentVersion;  // canonical text of the running version
  std::string target;
  std::string arch;
  std::string bundleType;
};

// Replaces the percent-encoded and plain forms of {{current_version}}, {{target}}, {{arch}}
// and {{bundle_type}} in the endpoint's normalised text, then parses the result.
Result<url::Url> expandEndpoint(const url::Url& endpoint, const EndpointValues& values);

// The version as it goes into a URL: controls, "+" and non-ASCII bytes percent-encoded.
std::string encodeVersionForUrl(std::string_view version);

// Where an update is installed, from the running executable's path: the bundle (the
// grandparent of the executable's directory) when that directory lies in the bundle layout
// of `target`, else the executable's directory.
Result<std::string> installLocationFor(std::string_view executablePath, const config::TargetConstants& target);

// The package of this platform. With a custom target only that key is looked up; otherwise
// the platform keys in order (config::updaterPlatformKeys).
Result<PackageEntry> selectPackage(const UpdateManifest& manifest, const std::optional<std::string>& customTarget,
                                   const std::array<std::string, 2>& platformKeys);

// Whether the release is offered: newer than the running version, or with allowDowngrades
// any version that differs in any part.
bool shouldOffer(const semver::Version& running, const semver::Version& release, bool allowDowngrades);

// A JSON value with every object's keys in ascending byte order.
host::Json sortedKeys(const host::Json& value);

}  // namespace pelmo::update
