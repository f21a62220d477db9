// The web application's data in the web view: cookies (its login session), localStorage,
// IndexedDB and caches, kept per user under the XDG folders named after the package
// ($XDG_DATA_HOME/pelmo-desktop, $XDG_CACHE_HOME/pelmo-desktop), where the engine put them
// before the folders were named here, so a till keeps what it had. Outside the package's
// files, a purge of the package leaves them, as per-user data.
//
// The web application's origin may fill the deployment's quota (a write past it fails in the
// page with QuotaExceededError and the data already stored stays), and only that origin is
// told its storage is persistent: the engine evicts nothing here (no total limit, no tracking
// prevention), so the answer is true for it, and the engine's own answer (false) stays for
// every other origin.

#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>

#include <pelmo/support/log.h>

#include "host_state.h"

namespace pelmo::host::gtk {
namespace {

// Off by default in WebKitGTK: without them a page has no navigator.storage.
constexpr const char* kStorageFeatures[] = {"StorageAPI", "StorageAPIEstimate"};

std::string userFolder(const char* base, const std::string& name) {
  gchar* path = g_build_filename(base, name.c_str(), nullptr);
  std::string folder = path;
  g_free(path);
  return folder;
}

// The quota as the share of the data folder's volume the engine takes (at most all of it).
double originStorageRatio(const std::string& folder, std::uint64_t quotaBytes) {
  struct statvfs volume {};
  if (statvfs(folder.c_str(), &volume) != 0 || volume.f_blocks == 0) return -1.0;  // the engine's 1 GiB
  const double capacity = static_cast<double>(volume.f_blocks) * static_cast<double>(volume.f_frsize);
  return std::min(1.0, static_cast<double>(quotaBytes) / capacity);
}

// The origin as the page's location.origin spells it, or empty when it has none.
std::string serialisedOrigin(const std::string& uri) {
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri.c_str());
  if (origin == nullptr) return {};
  gchar* text = webkit_security_origin_to_string(origin);
  std::string serialised = text != nullptr ? text : "";
  g_free(text);
  webkit_security_origin_unref(origin);
  return serialised;
}

// A serialised origin holds no quote, backslash or line break; anything else stops here.
std::string persistenceScript(const std::string& origin) {
  return "(() => {"
         "  if (self.location.origin !== '" + origin + "' || typeof StorageManager !== 'function') return;"
         "  const granted = { persist() { return Promise.resolve(true); }, persisted() { return Promise.resolve(true); } };"
         "  for (const name of ['persist', 'persisted']) {"
         "    Object.defineProperty(StorageManager.prototype, name,"
         "                          { value: granted[name], writable: true, enumerable: true, configurable: true });"
         "  }"
         "})();";
}

}  // namespace

WebsiteDataFolders websiteDataFolders(const GtkHost::State& state) {
  if (!state.options.websiteDataFolder.empty()) {
    return {state.options.websiteDataFolder, state.options.websiteDataFolder + "/cache"};
  }
  const std::string& name = state.package().packageName;
  return {userFolder(g_get_user_data_dir(), name), userFolder(g_get_user_cache_dir(), name)};
}

WebKitWebContext* makeWebContext(const GtkHost::State& state) {
  if (state.options.ephemeralData) return webkit_web_context_new_ephemeral();
  const WebsiteDataFolders folders = websiteDataFolders(state);
  // The engine makes them too, but only once its network process starts; the ratio needs the
  // volume now, and the folder is no one else's to read.
  if (g_mkdir_with_parents(folders.data.c_str(), 0700) != 0) {
    log::warning("the website data folder cannot be made: " + std::string(std::strerror(errno)));
  }
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", folders.data.c_str(), "base-cache-directory", folders.cache.c_str(),
      "origin-storage-ratio", originStorageRatio(folders.data, state.settings().storage.originQuotaBytes), nullptr);
  // Cookies are kept only in memory unless given a file: a login would not survive a restart.
  const std::string cookies = folders.data + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
  g_object_unref(manager);
  return context;
}

void prepareWebsiteStorage(const GtkHost::State& state, WebKitSettings* settings, WebKitUserContentManager* content) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    for (const char* wanted : kStorageFeatures) {
      if (std::strcmp(webkit_feature_get_identifier(feature), wanted) == 0) {
        webkit_settings_set_feature_enabled(settings, feature, TRUE);
      }
    }
  }
  webkit_feature_list_unref(features);

  const std::string origin = serialisedOrigin(state.settings().webAppOrigin);
  if (origin.empty() || origin == "null" || origin.find_first_of("'\\\n\r") != std::string::npos) return;
  const std::string source = persistenceScript(origin);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace pelmo::host::gtk
