#include <pelmo/notification/notification_service.h>

#include <pelmo/bridge/args.h>
#include <pelmo/host/app.h>

#include "page_scripts.h"

namespace pelmo::notification {

DesktopNotification desktopNotification(const NotificationRequest& request, const config::AppSettings& settings) {
  DesktopNotification notification;
  notification.applicationName = settings.productName;
  notification.desktopEntry = settings.identifier;
  notification.icon = settings.identifier;
  // Only an absent title falls back to the product name; an empty string is kept as the title.
  notification.title = request.title.value_or(settings.productName);
  notification.body = request.body.value_or("");
  // An empty sound counts as none. The macOS default name is translated, and other names pass
  // through unchanged.
  if (request.sound && !request.sound->empty()) {
    notification.soundName = *request.sound == kMacosDefaultSound ? std::string(kDefaultSoundName) : *request.sound;
  }
  return notification;
}

NotificationService::NotificationService(std::shared_ptr<NotificationCenter> center) : center_(std::move(center)) {
  if (!center_) center_ = makeLibnotifyCenter();
  // The notify handler captures this, so it must not be called after the service is gone.
  declare({
      {"notify", "{ options: NotificationRequest }", "null", [this](host::Invocation& call) { notify(call); }},
      {"request_permission", "{}", "\"granted\" | \"denied\" | \"prompt\" | \"prompt-with-rationale\"",
       [](host::Invocation& call) { call.responder.resolve("granted"); }},
      {"is_permission_granted", "{}", "boolean | null", [](host::Invocation& call) { call.responder.resolve(true); }},
  });
}

std::vector<std::string> NotificationService::pageScripts() const {
  // The shim's platform test: false, this is not Windows.
  std::string script(js::notification_shim);
  constexpr std::string_view placeholder = "__TEMPLATE_windows__";
  // The search resumes where the replacement was written. That ends, because "false" does not
  // contain the placeholder.
  for (std::size_t at = script.find(placeholder); at != std::string::npos; at = script.find(placeholder, at)) {
    script.replace(at, placeholder.size(), "false");
  }
  return {script};
}

std::vector<host::AdmittedScript> NotificationService::admittedPageScripts() const {
  // Marks the pages that may ask for the permission (the shim asks only there).
  return {{"Object.defineProperty(window.Notification, Symbol.for('pelmo:notification-may-ask'), {value: true});",
           "plugin:notification|is_permission_granted"}};
}

void NotificationService::notify(host::Invocation& call) {
  auto options = bridge::readArg<host::Json>(call, "options");
  if (!options) return call.responder.reject(options.error());
  auto request = decodeNotificationRequest(*options);
  if (!request) return call.responder.reject(bridge::argumentError(call, "options", request.error()));
  auto notification = desktopNotification(*request, call.app->settings());
  if (host::Automation* automation = call.app->automation()) {
    automation->notificationPosted({{"title", notification.title},
                                    {"body", notification.body},
                                    {"sound", notification.soundName ? host::Json(*notification.soundName) : host::Json()}});
  }
  auto center = center_;
  // Posted on a background task; whether it reaches the server is not reported.
  call.app->spawn([center, notification = std::move(notification)] { center->post(notification); });
  call.responder.resolve(nullptr);
}

}  // namespace pelmo::notification
