#pragma once
// RapidJSON as both the reader and the writer use it. SSE2 is part of x86-64: RapidJSON then
// scans and copies strings 16 bytes at a time. Included before any RapidJSON header.

#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif

#include <algorithm>
#include <string_view>

namespace pelmo::json {

// A control character from U+001A to U+001F. JSON allows none unescaped, but RapidJSON's 16-byte
// string scans take these as ordinary characters (they stop only below U+001A): the reader
// would accept them, and the writer would write them unescaped. Texts and strings that hold one
// are left to nlohmann.
inline bool hasControlTheScansMiss(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 0x1A && byte < 0x20;
  });
}

}  // namespace pelmo::json
