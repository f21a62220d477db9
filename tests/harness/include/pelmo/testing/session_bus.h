#pragma once
// Small questions GUI tests ask the session bus of their own.

#include <gio/gio.h>

namespace pelmo::testing {

// Whether some connection owns `name` on the bus (a service the test started is ready).
bool nameHasOwner(GDBusConnection* bus, const char* name);

}  // namespace pelmo::testing
