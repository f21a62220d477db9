#pragma once
// Downloading an offered package with progress messages, then verifying it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <pelmo/host/resource_table.h>
#include <pelmo/host/types.h>
#include <pelmo/support/result.h>
#include <pelmo/update/checker.h>

namespace pelmo::update {

// The complete, verified package, kept in the page's resource table until installed.
struct DownloadedPackage : host::Resource {
  host::Bytes bytes;
};

struct DownloadOptions {
  host::Headers extraHeaders;  // appended to the check's headers; checked
  std::optional<std::chrono::milliseconds> timeout;
  std::string caBundle;  // empty: the system's authorities
};

// Receives the progress messages: {"event":"Started","data":{"contentLength":N|null}},
// {"event":"Progress","data":{"chunkLength":N}}, {"event":"Finished"}.
using ProgressSink = std::function<void(const host::Json& event)>;

// Content-Length as an unsigned 64-bit number: optional "+", digits only, visible ASCII and
// tabs; anything else gives nullopt.
std::optional<std::uint64_t> parseContentLength(std::string_view value);

// Downloads update.packageUrl and verifies it with update.settings.pubkey.
Result<host::Bytes> downloadAndVerify(const PendingUpdate& update, const DownloadOptions& options,
                                      const ProgressSink& progress);

}  // namespace pelmo::update
