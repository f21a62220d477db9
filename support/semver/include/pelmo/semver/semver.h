#pragma once
// Semantic versions (SemVer 2.0.0): strict parsing, canonical text and the two orderings.
//
// Parse error texts (exact; {part} is "major", "minor" or "patch", {c} the offending character,
// printable ASCII as itself and any other byte as \xHH):
//   "empty version string"
//   "unexpected end of input while parsing {part} version number"
//   "unexpected character '{c}' while parsing {part} version number"
//   "invalid leading zero in {part} version number"
//   "{part} version number does not fit in 64 bits"
//   "unexpected character '{c}' after {part} version number"
//   "empty identifier in pre-release version"
//   "invalid leading zero in pre-release identifier"
//   "unexpected character '{c}' in pre-release version"
//   "empty identifier in build metadata"
//   "unexpected character '{c}' in build metadata"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/support/result.h>

namespace pelmo::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers, as written. Numeric pre-release identifiers have no leading
  // zero; build identifiers may.
  std::vector<std::string> preRelease;
  std::vector<std::string> build;

  // Canonical text: "MAJOR.MINOR.PATCH[-pre.release][+build.metadata]".
  std::string toString() const;

  // Field-wise equality: two versions are equal when their canonical texts are equal.
  bool operator==(const Version&) const = default;
};

Result<Version> parse(std::string_view text);

// SemVer precedence: build metadata is ignored, so 1.0.0+a and 1.0.0+b are equivalent.
std::strong_ordering comparePrecedence(const Version& a, const Version& b);

// The total order the updater uses: precedence, then build metadata identifier by identifier
// with the pre-release rules (numeric below alphanumeric, numeric by value, alphanumeric in
// ASCII order, a shorter list below a longer one it begins), no build metadata lowest. Numeric
// build identifiers with equal values but different leading zeros ("01" and "1") fall back to
// their text, so the order is equivalent exactly when the versions are equal.
std::strong_ordering compare(const Version& a, const Version& b);

inline std::strong_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b); }

}  // namespace pelmo::semver
