// Release manifests as an update server may send them: JSON, then the manifest reader, the
// package selection and the metadata.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <pelmo/config/bundle_kind.h>
#include <pelmo/update/check_rules.h>
#include <pelmo/update/checker.h>
#include <pelmo/update/manifest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = pelmo::host::Json::parse(text, nullptr, false);
  if (json.is_discarded()) return 0;
  auto manifest = pelmo::update::readManifest(json);
  if (!manifest) return 0;
  for (const auto* target : {&pelmo::config::kLinuxTarget, &pelmo::config::kMacosTarget}) {
    for (std::string_view kind : {"app", "deb"}) {
      (void)pelmo::update::selectPackage(*manifest, std::nullopt, pelmo::config::updaterPlatformKeys(*target, kind));
    }
  }
  pelmo::update::PendingUpdate update;
  update.version = manifest->version.toString();
  update.rawJson = json;
  (void)pelmo::update::updateMetadata(1, update).dump();
  return 0;
}
