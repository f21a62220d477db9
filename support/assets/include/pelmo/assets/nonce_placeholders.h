#pragma once
// Placeholder tokens that the asset packer writes into HTML and the content scheme replaces,
// per response, with fresh nonces.

#include <string_view>

namespace pelmo::assets {

inline constexpr std::string_view kScriptNoncePlaceholder = "__PELMO_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__PELMO_STYLE_NONCE__";

}  // namespace pelmo::assets
