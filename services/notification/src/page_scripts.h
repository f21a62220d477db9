#pragma once
// The notification service's page scripts (js/), embedded at build time.

#include <string_view>

namespace pelmo::notification::js {
extern const std::string_view notification_shim;
}  // namespace pelmo::notification::js
