#pragma once
#include <sodium.h>

namespace pelmo::minisign {

// sodium_init is safe to call from several threads and more than once.
inline void ensureSodium() {
  static const int initialised = sodium_init();
  (void)initialised;
}

}  // namespace pelmo::minisign
