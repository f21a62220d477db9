#pragma once
// Standard base64 (RFC 4648 section 4) with padding, strict: the input length is a multiple of
// four, "=" appears only as the last one or two characters, and unused bits are zero.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/support/result.h>

namespace pelmo::base64 {

std::string encode(std::span<const std::uint8_t> bytes);

// Error texts: "Invalid base64 symbol {byte} at offset {n}", "Invalid base64 length {n}",
// "Invalid base64 padding", "Invalid base64 last symbol {byte} at offset {n}" (bits that
// a canonical encoder leaves zero are set).
Result<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace pelmo::base64
