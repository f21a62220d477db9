/*
 * Supplies the helper's verification key from the build settings.
 */
#include "helper_key.h"

#include <pelmo/config/build_settings.h>

namespace pelmo::update {

std::string_view helperPublicKey() { return config::buildSettings().updatePubkey; }

}  // namespace pelmo::update
