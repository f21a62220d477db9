#pragma once
// Lexical rules for entry paths and link targets, apart from any file system.

#include <string>
#include <string_view>
#include <vector>

#include <pelmo/support/result.h>

namespace pelmo::archive::detail {

struct EntryPath {
  std::string bundle;             // the first component: the bundle directory's name
  std::vector<std::string> rest;  // the components below it, without "." or empty ones
};

// Splits an entry path. Leading "./" are not components. Errors are reasons, completed with
// the entry's name by the caller: "it has an absolute path", "it has a parent-directory
// component", "it has an empty path".
Result<EntryPath> splitEntryPath(std::string_view raw);

// The target of a link at `linkPath` (components below the bundle root), resolved lexically
// from the link's directory. Fails when the target is absolute, empty or leaves the root.
Result<std::vector<std::string>> resolveLinkTarget(const std::vector<std::string>& linkPath,
                                                   std::string_view target);

std::string joinComponents(const std::vector<std::string>& components);

}  // namespace pelmo::archive::detail
