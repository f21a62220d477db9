// The program decides every navigation of its web views: one to a scheme the web view cannot
// show (mailto:, tel:, a desktop handler's) or to the bridge's own "ipc" scheme is not
// followed, and the page shown stays. Nothing is handed to the desktop from here.

#include <algorithm>
#include <array>
#include <string_view>

#include <pelmo/bridge/bridge.h>
#include <pelmo/host/content_scheme.h>
#include <pelmo/support/log.h>
#include <pelmo/support/log_text.h>

#include "host_state.h"

namespace pelmo::host::gtk {
namespace {

// What the web view shows: the web, its own documents and the packaged pages.
constexpr std::array<std::string_view, 5> kShownSchemes = {"http", "https", "about", "data", "blob"};

std::string_view schemeOf(std::string_view uri) {
  const std::size_t colon = uri.find(':');
  return colon == std::string_view::npos ? std::string_view() : uri.substr(0, colon);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // New windows are the shell service's matter; responses (downloads) the engine's.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr) return FALSE;
  if (!isShownAddress(uri)) {
    if (log::enabled(log::Level::Info)) log::info("navigation not followed: " + log::printable(log::address(uri)));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

bool isShownAddress(std::string_view uri) {
  std::string scheme(schemeOf(uri));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  if (scheme == kContentScheme) return true;
  if (scheme == bridge::kIpcScheme) return false;
  return std::find(kShownSchemes.begin(), kShownSchemes.end(), scheme) != kShownSchemes.end();
}

void decideNavigations(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
}

}  // namespace pelmo::host::gtk
