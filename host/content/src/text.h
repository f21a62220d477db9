#pragma once
// Small text helpers of the content scheme.

#include <string>
#include <string_view>

namespace pelmo::host::detail {

bool endsWith(std::string_view text, std::string_view suffix);

}  // namespace pelmo::host::detail
