#pragma once
// A fast writer of nlohmann's ordered value as JSON text. nlohmann's serializer writes a large
// value at about a hundred megabytes a second, which is the larger part of carrying a reply of
// megabytes to a page; RapidJSON's writer does it several times faster.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pelmo::json {

// JSON text of `value` without blanks, with the members in their order and the strings' UTF-8
// as it is, as nlohmann's dump() writes it; numbers that are not integers may be written in
// another form of the same double, control characters are escaped with upper-case hex digits,
// and a NaN or an infinity is written as null, as dump() does. Gives nothing when a string (member names included) is not valid UTF-8 or the value
// holds binary data: the caller then writes it with nlohmann, which replaces invalid bytes.
std::optional<std::string> writeFast(const nlohmann::ordered_json& value);

}  // namespace pelmo::json
