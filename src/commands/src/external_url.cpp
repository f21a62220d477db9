/*
 * Passes the URL as a single argument vector entry to the detached spawn and returns its result.
 */
#include <pelmo/commands/external_url.h>

#include <pelmo/process/spawn.h>

namespace pelmo::commands {

Result<void> openExternalUrl(const std::string& url, const std::string& opener) {
  return process::spawnDetached(opener, {url});
}

}  // namespace pelmo::commands
