#pragma once
// Small text helpers of the content scheme.

#include <string>
#include <string_view>

namespace pelmo::host::detail {

// `bytes` as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8Lossy(std::string_view bytes);

// Replaces each "%" followed by two hex digits with that byte; other text is kept.
std::string percentDecode(std::string_view text);

bool endsWith(std::string_view text, std::string_view suffix);

}  // namespace pelmo::host::detail
