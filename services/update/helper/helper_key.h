#pragma once
// The update-signing key built into the install helper. The product's helper has the
// deployment's key (helper_key.cpp); a test build links a key of its own instead.

#include <string_view>

namespace pelmo::update {

std::string_view helperPublicKey();

}  // namespace pelmo::update
