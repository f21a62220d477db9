#pragma once
// Plain types shared by the host, the page bridge, the services and the program's commands.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelmo::host {

// Objects keep their members in insertion order: replies such as the application info and the
// update metadata have a fixed key order on the wire. Other nlohmann::json values convert
// implicitly.
using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// HTTP-style header list in arrival order; names keep the case they came with.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Finds a header by name, ignoring ASCII case; nullptr when absent.
const std::string* findHeader(const Headers& headers, std::string_view name);

// A command's arguments or a reply's body: JSON, or raw bytes ("application/octet-stream").
using Body = std::variant<Json, Bytes>;

}  // namespace pelmo::host
