#pragma once
// The page scripts of host/bridge/js, embedded at build time (one per file).

#include <string_view>

namespace pelmo::bridge::js {
extern const std::string_view bridge_object;
}  // namespace pelmo::bridge::js
