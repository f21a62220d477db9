#pragma once
// HTTP header lists: ordered name/value pairs in which a name may repeat.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmo::http {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

inline constexpr std::string_view kInvalidHeaderName = "invalid HTTP header name";
inline constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";

// A header name is a non-empty RFC 9110 token.
bool isValidHeaderName(std::string_view name);
// A header value holds no control character other than tab (bytes 0x00-0x08, 0x0A-0x1F and 0x7F
// are refused); bytes from 0x80 up are allowed.
bool isValidHeaderValue(std::string_view value);

bool headerNameEquals(std::string_view a, std::string_view b);
// First value of a header, names compared without regard to case.
std::optional<std::string> findHeader(const Headers& headers, std::string_view name);
bool hasHeader(const Headers& headers, std::string_view name);

}  // namespace pelmo::http
