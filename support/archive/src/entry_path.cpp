/*
 * Checks entry paths and link targets as text, splitting them at slashes and refusing absolute
 * paths and those that climb out. Both checks drop empty and "." components, but ".." is refused
 * outright in an entry path, while a link target may use it as long as it stays below the root.
 */
#include "entry_path.h"

namespace pelmo::archive::detail {
namespace {

// Keeps empty parts, so "a//b" gives "a", "", "b". The views point into the caller's text and must
// not outlive it.
std::vector<std::string_view> splitSlashes(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t slash = s.find('/');
    parts.push_back(s.substr(0, slash));
    if (slash == std::string_view::npos) break;
    s.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

Result<EntryPath> splitEntryPath(std::string_view raw) {
  // Slashes after "./" go too, so ".//Foo.app" starts at Foo.app instead of counting as absolute.
  while (raw.starts_with("./")) {
    raw.remove_prefix(2);
    while (raw.starts_with("/")) raw.remove_prefix(1);
  }
  if (raw.empty() || raw == ".") return fail("it has an empty path");
  if (raw.front() == '/') return fail("it has an absolute path");

  std::size_t slash = raw.find('/');
  EntryPath path;
  path.bundle = std::string(raw.substr(0, slash));
  if (path.bundle == "..") return fail("it has a parent-directory component");
  if (slash == std::string_view::npos) return path;

  std::string_view rest = raw.substr(slash + 1);
  // With the bundle's name dropped, "Foo.app//etc/x" would name /etc/x.
  if (rest.starts_with("/")) return fail("it has an absolute path");
  for (auto part : splitSlashes(rest)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return fail("it has a parent-directory component");
    path.rest.emplace_back(part);
  }
  return path;
}

Result<std::vector<std::string>> resolveLinkTarget(const std::vector<std::string>& linkPath,
                                                   std::string_view target) {
  if (target.empty()) return fail("it is a symbolic link with an empty target");
  if (target.front() == '/') {
    return fail("it is a symbolic link to the absolute path `" + std::string(target) + "`");
  }
  std::vector<std::string> resolved(linkPath.begin(), linkPath.end());
  // For a link at a/b, the target "../c" starts from a and resolves to c.
  if (!resolved.empty()) resolved.pop_back();  // from the link's own directory
  for (auto part : splitSlashes(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Checked at each step, so "../../x/c" from a/b fails even though later components go down
      // again.
      if (resolved.empty()) {
        return fail("it is a symbolic link to `" + std::string(target) + "`, outside the bundle");
      }
      resolved.pop_back();
      continue;
    }
    resolved.emplace_back(part);
  }
  return resolved;
}

std::string joinComponents(const std::vector<std::string>& components) {
  std::string out;
  for (const auto& c : components) {
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

}  // namespace pelmo::archive::detail
