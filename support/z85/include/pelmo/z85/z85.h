#pragma once
// Z85 (ZeroMQ RFC 32) encoding of byte strings whose length is a multiple of four.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo::z85 {

// Encodes `bytes`; returns nullopt when the length is not a multiple of 4.
std::optional<std::string> encode(std::span<const std::uint8_t> bytes);

// Decodes `text`; returns nullopt when the length is not a multiple of 5, a character is
// outside the alphabet, or a group overflows 32 bits.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace pelmo::z85
