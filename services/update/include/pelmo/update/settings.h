#pragma once
// The update service's settings section ("updater").

#include <string>
#include <vector>

#include <pelmo/archive/extract.h>
#include <pelmo/host/types.h>
#include <pelmo/support/result.h>
#include <pelmo/url/url.h>

namespace pelmo::update {

// What one update may cost.
struct UpdateLimits {
  std::uint64_t maxDownloadBytes = 0;
  archive::ExtractLimits archive;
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
