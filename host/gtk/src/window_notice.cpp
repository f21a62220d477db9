// Notices of a window: one GtkInfoBar per notice id in the box above the web view.

#include "host_views.h"

namespace pelmo::host::gtk {
namespace {

// Shows, replaces and removes info bars in a box that the window knows through a weak reference.
// showNotice and clearNotice post their work through the gate and find a bar by the id stored on
// the widget, so the widgets themselves are the record of what is shown. Both do nothing if the
// window or its box is gone by the time the work runs.
constexpr const char* kNoticeIdKey = "pelmo-notice-id";
constexpr const char* kNoticeActionKey = "pelmo-notice-action";

GtkMessageType messageType(WindowNotice::Kind kind) {
  switch (kind) {
    case WindowNotice::Kind::Warning: return GTK_MESSAGE_WARNING;
    case WindowNotice::Kind::Error: return GTK_MESSAGE_ERROR;
    case WindowNotice::Kind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

// Returns null when no bar has the id. Children without a stored id are passed over, so the box
// may hold other widgets.
GtkWidget* findNotice(GtkBox* area, const std::string& id) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* item = children; item != nullptr && found == nullptr; item = item->next) {
    const auto* noticeId = static_cast<const std::string*>(g_object_get_data(G_OBJECT(item->data), kNoticeIdKey));
    if (noticeId != nullptr && *noticeId == id) found = GTK_WIDGET(item->data);
  }
  // Frees the list alone; the widgets still belong to the box.
  g_list_free(children);
  return found;
}

void deleteId(gpointer data) { delete static_cast<std::string*>(data); }
void deleteAction(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void onNoticeResponse(GtkInfoBar* bar, gint response, gpointer) {
  if (response != GTK_RESPONSE_ACCEPT) return;
  // A copy: the action may replace or clear this very notice.
  const auto* action = static_cast<const std::function<void()>*>(g_object_get_data(G_OBJECT(bar), kNoticeActionKey));
  if (action == nullptr || !*action) return;
  // Destroying the bar deletes the stored function, so running it in place could free it while it
  // executes.
  std::function<void()> run = *action;
  run();
}

GtkWidget* buildNotice(const WindowNotice& notice) {
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), messageType(notice.kind));
  // Plain text: a label made this way reads no markup and no mnemonics.
  GtkWidget* text = gtk_label_new(notice.text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_xalign(GTK_LABEL(text), 0.0F);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), text);
  // An empty label gives a bar without a button, and then the action is neither stored nor
  // connected.
  if (!notice.actionLabel.empty()) {
    GtkWidget* button = gtk_button_new_with_label(notice.actionLabel.c_str());
    gtk_info_bar_add_action_widget(GTK_INFO_BAR(bar), button, GTK_RESPONSE_ACCEPT);
    g_object_set_data_full(G_OBJECT(bar), kNoticeActionKey, new std::function<void()>(notice.action), deleteAction);
    g_signal_connect(bar, "response", G_CALLBACK(onNoticeResponse), nullptr);
  }
  // The bar owns its copy of the id, and deleteId frees it with the bar.
  g_object_set_data_full(G_OBJECT(bar), kNoticeIdKey, new std::string(notice.id), deleteId);
  return bar;
}

}  // namespace

// The weak reference does not keep the box alive and reads as null once it is destroyed.
void HostWindow::attachNoticeArea(GtkBox* area) { g_weak_ref_set(&noticeArea_, area); }

void HostWindow::showNotice(WindowNotice notice) {
  // The closure owns the notice but holds the window weakly, so waiting work does not keep a
  // closed window alive.
  gate_->post([self = weak_from_this(), notice = std::move(notice)] {
    auto window = self.lock();
    if (!window) return;
    NativeRef<GtkBox> area(window->noticeArea_);
    if (!area) return;
    // Looked up before the new bar is added, as both carry the same id.
    GtkWidget* replaced = findNotice(area.get(), notice.id);
    GtkWidget* bar = buildNotice(notice);
    gtk_box_pack_start(area.get(), bar, FALSE, FALSE, 0);
    if (replaced != nullptr) {
      // The new notice takes the old one's place in the stack.
      GValue position = G_VALUE_INIT;
      g_value_init(&position, G_TYPE_INT);
      gtk_container_child_get_property(GTK_CONTAINER(area.get()), replaced, "position", &position);
      // With bars A, B, C at 0, 1, 2, a new B is packed at 3, moved to 1, and the old B, pushed to
      // 2, is destroyed: the order stays A, B, C.
      gtk_box_reorder_child(area.get(), bar, g_value_get_int(&position));
      g_value_unset(&position);
      gtk_widget_destroy(replaced);
    }
    gtk_widget_show_all(bar);
  });
}

void HostWindow::clearNotice(std::string id) {
  gate_->post([self = weak_from_this(), id = std::move(id)] {
    auto window = self.lock();
    if (!window) return;
    NativeRef<GtkBox> area(window->noticeArea_);
    if (!area) return;
    // Clearing an id that is not shown is harmless, so callers need not track what is visible.
    if (GtkWidget* shown = findNotice(area.get(), id)) gtk_widget_destroy(shown);
  });
}

}  // namespace pelmo::host::gtk
