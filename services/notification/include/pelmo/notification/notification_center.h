#pragma once
// Posting a notification to the desktop: the one place the notification service touches it.

#include <memory>
#include <optional>
#include <string>

namespace pelmo::notification {

struct DesktopNotification {
  std::string applicationName;  // the product name
  std::string desktopEntry;     // the application identifier, as the desktop entry is named
  std::string icon;             // an icon name of the program's own (never page text)
  std::string title;
  std::string body;             // plain text; escaped for servers that read markup
  std::optional<std::string> soundName;  // a freedesktop sound name
};

class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;
  // Background thread; failures are dropped.
  virtual void post(const DesktopNotification& notification) = 0;
};

// The session bus's notification server through libnotify (libnotify_center.cpp).
std::unique_ptr<NotificationCenter> makeLibnotifyCenter();

}  // namespace pelmo::notification
