#pragma once
// Deployment values compiled in from the build configuration.

#include <cstdint>
#include <string_view>

namespace pelmo::config {

struct BuildSettings {
  std::string_view appOrigin;      // origin of the web application, e.g. "https://app.example"
  std::string_view publicWebsite;  // public website, where the redirect falls back
  std::string_view productDomain;  // domain allowed (with subdomains) by connect-src
  std::string_view updateHost;     // host name of the update server
  std::string_view updatePubkey;   // minisign public key, base64; empty means updates never verify
  bool supportLog;                 // write the support log (off in the shipped build)
  std::uint64_t updateMaxDownloadBytes;    // an update package larger than this is refused
  std::uint64_t updateMaxUnpackedBytes;    // an update archive that unpacks to more is refused
  std::uint64_t updateMaxArchiveEntries;   // an update archive with more entries is refused
  bool autoUpdate;  // check for and install updates in the background (with a key set)
  bool silentPrinting;           // receipts and window.print() straight to the printer
  std::string_view receiptPrinter;  // CUPS queue; empty: the default printer
  std::string_view pagePrinter;     // CUPS queue of window.print(); empty: the receipt printer
  int paperWidthMm;                 // 80 or 58
  std::string_view cashDrawerPrinter;  // CUPS queue of the drawer's pulse; empty: the receipt printer
  int cashDrawerPin;                   // 2 or 5
  int cashDrawerPulseOnMs;             // 2 to 510
  int cashDrawerPulseOffMs;            // 2 to 510
  bool tillMode;                    // the locked full-screen window
  std::string_view tillExitKeys;    // GTK accelerator that ends the program; empty: none
  bool development;  // a development build (pelmo/config/development.h); never for a till
  std::uint64_t updateMaxManifestBytes;  // an update server's answer to a check larger than this is refused
  std::string_view updateRolloutIdFile;  // the file whose text decides a machine's place in a staged rollout
  bool autostart;                       // start with the session (pelmo-settings apply writes the entry)
  std::string_view managedSettingsDir;  // the shop's settings files (pelmo/config/managed_settings.h)
  std::uint64_t storageQuotaBytes;  // storage of the web application's origin
};

const BuildSettings& buildSettings();

}  // namespace pelmo::config
