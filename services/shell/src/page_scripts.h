#pragma once
// The shell service's page scripts (js/), embedded at build time.

#include <string_view>

namespace pelmo::shell::js {
extern const std::string_view link_interception;
}  // namespace pelmo::shell::js
