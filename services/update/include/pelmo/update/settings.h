#pragma once
// The update service's settings section ("updater").

#include <chrono>
#include <string>
#include <vector>

#include <pelmo/archive/extract.h>
#include <pelmo/host/types.h>
#include <pelmo/support/result.h>
#include <pelmo/url/url.h>

namespace pelmo::update {

// What one update may cost, and how long its transfers may take.
struct UpdateLimits {
  std::uint64_t maxDownloadBytes = 0;
  archive::ExtractLimits archive;
  std::uint64_t maxManifestBytes = 0;  // an update server's answer to a check
  // Every request: connecting, and a transfer that stays slower than stallBytesPerSecond for
  // stallTime fails.
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  std::uint64_t stallBytesPerSecond = 1024;
  std::chrono::milliseconds stallTime{std::chrono::seconds(30)};
  // The whole of an automatic check and of an automatic download.
  std::chrono::milliseconds automaticCheckTimeout{std::chrono::minutes(2)};
  std::chrono::milliseconds automaticDownloadTimeout{std::chrono::hours(1)};
};

// The deployment's limits, from the build settings.
UpdateLimits deploymentLimits();

struct UpdaterSettings {
  std::vector<url::Url> endpoints;  // templates, normalised by the URL parser at load
  std::string pubkey;               // base64 of a minisign public-key file
  bool dangerousInsecureTransportProtocol = false;
  host::Json windows;               // installer settings of another system; kept, not used
  UpdateLimits limits = deploymentLimits();
};

// Reads the section. Unknown keys are ignored. Unless the insecure-transport flag is set,
// every endpoint must use https.
Result<UpdaterSettings> readUpdaterSettings(const host::Json& section);

}  // namespace pelmo::update
