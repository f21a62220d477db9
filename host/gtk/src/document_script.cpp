// The admitted scripts of each document (PageBridge::documentScript). The engine's own
// allow-lists of user scripts cannot tell ports apart, so a script never waits on one: when a
// response is about to become the main frame's document, the bridge decides for its address,
// and the web view's content manager gets that decision in place of the previous document's.
// The response's policy decision comes before the document starts, and the content manager's
// change reaches the web process before the decision's answer does.

#include "host_state.h"

namespace pelmo::host::gtk {
namespace {

constexpr const char* kDocumentScriptKey = "pelmo-document-script";

struct DocumentScript {
  GtkHost::State* state = nullptr;
  WebKitUserScript* script = nullptr;  // in the content manager; null when the document gets none
  std::string source;
};

void deleteDocumentScript(gpointer data) {
  auto* current = static_cast<DocumentScript*>(data);
  if (current->script != nullptr) webkit_user_script_unref(current->script);
  delete current;
}

gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  auto* current = static_cast<DocumentScript*>(data);
  auto handle = HostWebView::of(view);
  const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
  if (!handle || !current->state->bridge || uri == nullptr) return FALSE;
  std::string source = current->state->bridge->documentScript(*handle, uri);
  if (source == current->source) return FALSE;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  if (current->script != nullptr) {
    webkit_user_content_manager_remove_script(manager, current->script);
    webkit_user_script_unref(current->script);
    current->script = nullptr;
  }
  if (!source.empty()) {
    current->script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, current->script);
  }
  current->source = std::move(source);
  // Only watched: the decision itself is the engine's (or the download guard's).
  return FALSE;
}

}  // namespace

void decideDocumentScripts(GtkHost::State& state, WebKitWebView* view) {
  auto* current = new DocumentScript{&state, nullptr, {}};
  g_object_set_data_full(G_OBJECT(view), kDocumentScriptKey, current, deleteDocumentScript);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), current);
}

}  // namespace pelmo::host::gtk
