#pragma once
// The install helper's record of its own installs, kept in its folder beside the package
// database (a Debian install) or beside the bundle, readable by everyone and written only by
// the helper. The program reads it to know whether the release it runs must still prove
// itself, which release went back and why, and which release not to take automatically.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <pelmo/support/result.h>

namespace pelmo::update {

struct HelperRecord {
  std::string installed;  // the release the helper installed last; empty: none
  std::string previous;   // the release before it, kept verified for a way back; empty: none
  // Installed by an automatic update over the kept previous release: each of its first two
  // starts must show the start page within the start window, else the previous comes back.
  bool probation = false;
  int starts = 0;              // starts begun on probation
  int proven = 0;              // of those, the ones that showed the start page
  std::int64_t deadline = 0;   // end of the open start's window (Unix seconds); 0: none open
  std::string skipped;         // went back after failing its starts: not taken automatically
  std::string rolledBackFrom;  // the last way back, for the notice: from this release...
  std::string rolledBackTo;    // ...to this one
};

inline constexpr std::size_t kMaxHelperRecordBytes = 64 * 1024;
inline constexpr int kProvingStarts = 2;

// Error texts name the field: "the helper's record: `starts` is not a whole number".
Result<HelperRecord> parseHelperRecord(std::string_view text);
std::string helperRecordText(const HelperRecord& record);

// Where the helper of `bundle` keeps its record, its copies and its kept releases:
// <root>/var/lib/pelmo-desktop for the Debian package's bundle <root>/opt/pelmo, otherwise
// .<bundle name>.update beside the bundle.
struct HelperFolder {
  std::filesystem::path path;
  std::filesystem::path record() const { return path / "record.json"; }
  std::filesystem::path work() const { return path / "work"; }   // copies of one run; root only
  std::filesystem::path kept() const { return path / "kept"; }   // the kept releases; root only
  std::filesystem::path lock() const { return path / "lock"; }
};
HelperFolder helperFolderOf(const std::filesystem::path& bundle, bool debian);

// The record as the program sees it: absent or unreadable is an empty record.
HelperRecord readHelperRecord(const HelperFolder& folder);

}  // namespace pelmo::update
