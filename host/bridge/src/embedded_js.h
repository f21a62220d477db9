#pragma once
// The page scripts of host/bridge/js, embedded at build time (one per file).

#include <string_view>

namespace pelmo::bridge::js {
extern const std::string_view bridge_object;
extern const std::string_view transport;
extern const std::string_view metadata;
extern const std::string_view freeze_prototype;
extern const std::string_view core;
extern const std::string_view path;
extern const std::string_view event_internals;
extern const std::string_view print;
extern const std::string_view zoom;
}  // namespace pelmo::bridge::js
