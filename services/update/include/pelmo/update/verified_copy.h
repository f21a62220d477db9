#pragma once
// How the install helper takes a package it is handed: through one descriptor it opens
// itself (as the calling user, when it runs for one), a regular file only, at most the size
// that file had when opened and never more than the download limit, copied into a folder
// only the helper reaches while its signature is checked. A file that changes while it is
// read is refused.

#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

#include <pelmo/support/result.h>

namespace pelmo::update {

inline constexpr std::string_view kPackageChanged = "The package file changed while it was read";

struct CallingUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The user pkexec ran the helper for (PKEXEC_UID), or nullopt.
std::optional<CallingUser> pkexecCaller();

// Copies `source` to `destination` (a new file, mode 0600) and verifies the copied bytes with
// `pubkey` and `signature`. On failure nothing is left at `destination`.
Result<void> copyVerifiedPackage(const std::filesystem::path& source, std::string_view pubkey,
                                 std::string_view signature, const std::filesystem::path& destination,
                                 std::uint64_t maxBytes, const std::optional<CallingUser>& caller);

// Verifies a file the helper itself keeps (its kept releases), read the same way.
Result<void> verifyKeptPackage(const std::filesystem::path& file, std::string_view pubkey,
                               std::string_view signature, std::uint64_t maxBytes);

}  // namespace pelmo::update
