#pragma once
// The dialog service's page scripts (js/), embedded at build time.

#include <string_view>

namespace pelmo::dialog::js {
extern const std::string_view dialog_override;
}  // namespace pelmo::dialog::js
