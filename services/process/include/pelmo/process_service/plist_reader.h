#pragma once
// Reading one string of a property list (XML or binary) with libplist.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo::process_service {

// Property lists larger than this are not read.
inline constexpr std::size_t kMaxPropertyListBytes = 4 * 1024 * 1024;

// The string under `key` of the top-level dictionary; nullopt when the data is no property
// list, its top level is no dictionary, or the key is absent or holds another type.
std::optional<std::string> stringFromPropertyList(std::string_view data, const std::string& key);

}  // namespace pelmo::process_service
