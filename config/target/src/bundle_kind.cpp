/*
 * Reads and writes the package kind held in a marker inside the executable. The running program
 * reads its own copy in memory, while the writer and the reader for executable bytes both go
 * through findMarker to locate the field. Both ways of reading end in bundleKindFromField, so they
 * agree on what a field means.
 */
#include <pelmo/config/bundle_kind.h>

#include <algorithm>

namespace pelmo::config {

// The marker. Read through volatile: the packaging step changes these bytes in the linked
// executable, so the compiler may not fold them into the code that reads them.
extern const volatile char kBundleKindMarker[kBundleKindMarkerSize + 1];
[[gnu::used]] const volatile char kBundleKindMarker[kBundleKindMarkerSize + 1] = "PELMO-BUNDLE-KIND:untouched";

namespace {

// 27 - 9 = 18, the length of the text up to and including the colon.
constexpr std::size_t kPrefixSize = kBundleKindMarkerSize - kBundleKindFieldSize;

}  // namespace

std::string_view bundleKindFromField(std::span<const char, kBundleKindFieldSize> field, std::string_view fallback) {
  std::string_view text(field.data(), field.size());
  // A short kind is padded with nulls, so "deb" and six nulls gives "deb"; a field with no null is
  // compared whole, and "untouched" falls through to the fallback.
  text = text.substr(0, text.find('\0'));
  for (std::string_view kind : kMarkedBundleKinds) {
    // Returns the table's own view, not one into the field, since the callers' field buffers end
    // with their calls.
    if (text == kind) return kind;
  }
  return fallback;
}

std::string_view runningBundleKind(const TargetConstants& target) {
  std::array<char, kBundleKindFieldSize> field{};
  for (std::size_t i = 0; i < field.size(); ++i) field[i] = kBundleKindMarker[kPrefixSize + i];
  return bundleKindFromField(field, target.bundleKind);
}

std::array<std::string, 2> updaterPlatformKeys(const TargetConstants& target, std::string_view bundleKind) {
  const std::string osArch = std::string(target.updaterOs) + "-" + std::string(target.arch);
  return {osArch + "-" + std::string(bundleKind), osArch};
}

namespace {

// The prefix, taken from the marker itself so that no second copy of it is in a program.
std::string markerPrefix() {
  std::string prefix(kPrefixSize, '\0');
  for (std::size_t i = 0; i < kPrefixSize; ++i) prefix[i] = kBundleKindMarker[i];
  return prefix;
}

Result<std::size_t> findMarker(std::span<const std::uint8_t> executable) {
  const std::string prefix = markerPrefix();
  std::vector<std::size_t> found;
  auto at = executable.begin();
  while ((at = std::search(at, executable.end(), prefix.begin(), prefix.end())) != executable.end()) {
    const auto offset = static_cast<std::size_t>(at - executable.begin());
    // A prefix too near the end to have a full field after it is not counted.
    if (offset + kBundleKindMarkerSize <= executable.size()) found.push_back(offset);
    ++at;
  }
  if (found.size() != 1) {
    return fail("expected one bundle-kind marker (\"" + prefix + "\") in the executable, found " +
                std::to_string(found.size()));
  }
  // The offset of the field, 18 bytes past the marker's start.
  return found.front() + kPrefixSize;
}

}  // namespace

Result<void> writeBundleKindMarker(std::vector<std::uint8_t>& executable, std::string_view kind) {
  if (std::find(kMarkedBundleKinds.begin(), kMarkedBundleKinds.end(), kind) == kMarkedBundleKinds.end()) {
    return fail("unknown bundle kind `" + std::string(kind) + "`");
  }
  auto field = findMarker(executable);
  if (!field) return fail(field.error());
  // Clearing first matters: "deb" copied straight over "untouched" would read as "debouched". The
  // longest kind, "appimage", has 8 characters and fits the 9.
  std::fill_n(executable.begin() + static_cast<std::ptrdiff_t>(*field), kBundleKindFieldSize, std::uint8_t{0});
  std::copy(kind.begin(), kind.end(), executable.begin() + static_cast<std::ptrdiff_t>(*field));
  return {};
}

Result<std::string> readBundleKindMarker(std::span<const std::uint8_t> executable, std::string_view fallback) {
  auto field = findMarker(executable);
  if (!field) return fail(field.error());
  std::array<char, kBundleKindFieldSize> text{};
  std::copy_n(executable.begin() + static_cast<std::ptrdiff_t>(*field), kBundleKindFieldSize, text.begin());
  return std::string(bundleKindFromField(text, fallback));
}

}  // namespace pelmo::config
