#pragma once
// The release manifest an update endpoint answers with.

#include <map>
#include <optional>
#include <string>

#include <pelmo/datetime/rfc3339.h>
#include <pelmo/host/types.h>
#include <pelmo/semver/semver.h>
#include <pelmo/support/result.h>
#include <pelmo/url/url.h>

namespace pelmo::update {

struct PackageEntry {
  url::Url url;
  std::string signature;
};

struct UpdateManifest {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<datetime::DateTime> pubDate;
  // Per-platform form when set; otherwise the flat form's single package.
  std::optional<std::map<std::string, PackageEntry>> platforms;
  std::optional<PackageEntry> flat;
  // "rollout": the share of machines (0 to 100) that take the release automatically; absent:
  // all of them. 0 stops a release that is already out.
  std::optional<double> rollout;
};

// Reads a parsed manifest. "name" stands for "version"; leading "v" characters of the version
// are dropped. Unknown keys are ignored.
Result<UpdateManifest> readManifest(const host::Json& value);

}  // namespace pelmo::update
