#pragma once
// The service "notification": "notify" posts a desktop notification under the application's
// identity (titled with the product name unless the page gives a title) and answers at once;
// "request_permission" answers "granted" and "is_permission_granted" true. Brings the
// window.Notification shim. The permission set also admits thirteen notification commands
// this service does not register, which the bridge answers as not found.

#include <memory>

#include <pelmo/config/app_settings.h>
#include <pelmo/host/command_table.h>
#include <pelmo/notification/notification_center.h>
#include <pelmo/notification/notification_request.h>

namespace pelmo::notification {

inline constexpr const char* kServiceName = "notification";
// The macOS name of the default notification sound, and the freedesktop sound it plays here.
inline constexpr std::string_view kMacosDefaultSound = "NSUserNotificationDefaultSoundName";
inline constexpr std::string_view kDefaultSoundName = "message-new-instant";

// What a request shows: title, body and sound hint; the icon is always the program's own.
DesktopNotification desktopNotification(const NotificationRequest& request, const config::AppSettings& settings);

class NotificationService final : public host::TableService {
 public:
  // Null: libnotify.
  explicit NotificationService(std::shared_ptr<NotificationCenter> center = nullptr);

  std::string name() const override { return kServiceName; }
  std::vector<std::string> pageScripts() const override;
  std::vector<host::AdmittedScript> admittedPageScripts() const override;

 private:
  void notify(host::Invocation& call);

  std::shared_ptr<NotificationCenter> center_;
};

}  // namespace pelmo::notification
