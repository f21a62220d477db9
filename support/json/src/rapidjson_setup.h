#pragma once
// RapidJSON as both the reader and the writer use it. SSE2 is part of x86-64: RapidJSON then
// scans and copies strings 16 bytes at a time. Included before any RapidJSON header.

#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif

#include <cstddef>
#include <string_view>

namespace pelmo::json {

// A control character from U+001A to U+001F. JSON allows none unescaped, but RapidJSON's 16-byte
// string scans take these as ordinary characters (they stop only below U+001A): the reader
// would accept them, and the writer would write them unescaped. Texts and strings that hold one
// are left to nlohmann.
// Blocks of 64 bytes are tested without a branch per byte, which the compiler turns into vector
// compares: the test runs over every payload and answer, megabytes at a time.
inline bool hasControlTheScansMiss(std::string_view text) {
  auto inRange = [](unsigned char byte) { return static_cast<unsigned char>(byte - 0x1A) < 6; };
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t at = 0;
  for (; at + 64 <= size; at += 64) {
    unsigned char found = 0;
    for (std::size_t i = 0; i < 64; ++i) found |= static_cast<unsigned char>(inRange(bytes[at + i]));
    if (found != 0) return true;
  }
  for (; at < size; ++at) {
    if (inRange(bytes[at])) return true;
  }
  return false;
}

}  // namespace pelmo::json
