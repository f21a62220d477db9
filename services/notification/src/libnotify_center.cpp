/*
 * Shows desktop notifications through libnotify. Each post takes the lock, initialises the library
 * if that has not been tried yet, escapes the body when the server reads markup, then builds,
 * shows and releases one notification object.
 */
#include <pelmo/notification/notification_center.h>

#include <mutex>

#include <libnotify/notify.h>

namespace pelmo::notification {
namespace {

bool serverReadsMarkup() {
  GList* capabilities = notify_get_server_caps();
  bool markup = false;
  for (GList* item = capabilities; item != nullptr; item = item->next) {
    if (g_strcmp0(static_cast<const char*>(item->data), "body-markup") == 0) markup = true;
  }
  // The list and its strings both belong to the caller, so both are freed here.
  g_list_free_full(capabilities, g_free);
  return markup;
}

class LibnotifyCenter final : public NotificationCenter {
 public:
  void post(const DesktopNotification& notification) override {
    // libnotify keeps process-wide state; one post at a time.
    std::lock_guard lock(mutex_);
    // The identity is set once per process, by the first notification.
    std::call_once(initialised_, [&] { notify_init(notification.applicationName.c_str()); });
    // notify_init runs only once, so if it failed, later posts also end here.
    if (!notify_is_initted()) return;
    std::string body = notification.body;
    if (!body.empty() && serverReadsMarkup()) {
      // Plain text such as "a < b" becomes "a &lt; b", so the server shows it literally instead of
      // reading it as a tag.
      gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      body = escaped;
      g_free(escaped);
    }
    NotifyNotification* posted = notify_notification_new(notification.title.c_str(), body.empty() ? nullptr : body.c_str(),
                                                         notification.icon.c_str());
    // The new variant has a floating reference that the hint takes over, so it needs no release
    // here.
    notify_notification_set_hint(posted, "desktop-entry", g_variant_new_string(notification.desktopEntry.c_str()));
    if (notification.soundName) {
      notify_notification_set_hint(posted, "sound-name", g_variant_new_string(notification.soundName->c_str()));
    }
    GError* error = nullptr;
    // A failed show allocates the error, which is freed and goes no further.
    if (!notify_notification_show(posted, &error)) g_clear_error(&error);
    g_object_unref(posted);
  }

 private:
  std::mutex mutex_;
  std::once_flag initialised_;
};

}  // namespace

std::unique_ptr<NotificationCenter> makeLibnotifyCenter() { return std::make_unique<LibnotifyCenter>(); }

}  // namespace pelmo::notification
