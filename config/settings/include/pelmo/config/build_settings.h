#pragma once
// Deployment values compiled in from the build configuration.

#include <string_view>

namespace pelmo::config {

struct BuildSettings {
  std::string_view appOrigin;      // origin of the web application, e.g. "https://app.example"
  std::string_view publicWebsite;  // public website, where the redirect falls back
  std::string_view productDomain;  // domain allowed (with subdomains) by connect-src
  std::string_view updateHost;     // host name of the update server
  std::string_view updatePubkey;   // minisign public key, base64; empty means updates never verify
  bool supportLog;                 // write the support log (off in the shipped build)
};

const BuildSettings& buildSettings();

}  // namespace pelmo::config
