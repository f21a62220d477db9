#pragma once
// "open_external_url": the text goes unchanged, as the one argument, to the system opener,
// started detached.

#include <string>

#include <pelmo/support/result.h>

namespace pelmo::commands {

// Starts `opener` (an absolute path) with `url`; returns once it has started, or with the
// operating-system error that kept it from starting.
Result<void> openExternalUrl(const std::string& url, const std::string& opener);

}  // namespace pelmo::commands
