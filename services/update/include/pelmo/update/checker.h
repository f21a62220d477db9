#pragma once
// One update check: ask the endpoints in turn and decide whether to offer the release.

#include <chrono>
#include <optional>
#include <string>

#include <pelmo/config/target.h>
#include <pelmo/host/resource_table.h>
#include <pelmo/host/types.h>
#include <pelmo/http/client.h>
#include <pelmo/semver/semver.h>
#include <pelmo/support/result.h>
#include <pelmo/update/manifest.h>
#include <pelmo/update/settings.h>

namespace pelmo::update {

struct CheckOptions {
  host::Headers headers;  // prepared: checked, later pairs of a name replacing earlier ones
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
  bool allowDowngrades = false;
};

// An offered update, kept in the calling page's resource table for the download.
struct PendingUpdate : host::Resource {
  std::string currentVersion;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string packageUrl;
  std::string signature;
  host::Json rawJson;
  std::string target;
  std::optional<std::string> proxy;
  host::Headers headers;  // of the check, without the added Accept header
  std::optional<std::chrono::milliseconds> timeout;  // unset; a download sets its own
  std::string installLocation;
  UpdaterSettings settings;
  std::optional<double> rollout;  // the manifest's share of machines, for automatic updates
};

struct CheckEnvironment {
  semver::Version running;
  std::string executablePath;
  const config::TargetConstants* target = nullptr;
  std::string caBundle;  // empty: the system's authorities
  // The running program's package kind (config::runningBundleKind); empty: the target's.
  std::string bundleKind;
};

struct CheckOutcome {
  PendingUpdate update;
  UpdateManifest manifest;
};

// The text of a check whose answer passed UpdateLimits::maxManifestBytes.
std::string manifestTooLargeText(std::uint64_t maxBytes);

// The client settings every update transfer shares: its connect and stall limits.
http::ClientOptions transferOptions(const UpdateLimits& limits);

// The page's answer for an offered update: keys in order, rawJson's object keys sorted.
host::Json updateMetadata(std::uint32_t rid, const PendingUpdate& update);

// Runs the check. nullopt: no update is offered. Errors are the texts the page receives.
Result<std::optional<CheckOutcome>> runCheck(const UpdaterSettings& settings, const CheckOptions& options,
                                             const CheckEnvironment& environment);

}  // namespace pelmo::update
