/*
 * Parses versions in one pass from left to right and orders them in layers. `parse` runs a
 * `Parser` whose position only moves forward; the first step that fails decides the error text,
 * and `run` hands it on. `comparePrecedence` looks at the three numbers and then the pre-release
 * lists, and `compare` adds the build lists and finally their raw text. Both kinds of list go
 * through `compareIdentifiers`.
 */
#include <pelmo/semver/semver.h>

#include <pelmo/support/text.h>


namespace pelmo::semver {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentifierChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool isNumeric(std::string_view id) {
  for (char c : id) {
    if (!isDigit(c)) return false;
  }
  return !id.empty();
}

// Good for one `run`, since the position is not reset. It holds a view, so the caller's text must
// outlive it; the identifiers in the result are copies.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Version> run() {
    if (text_.empty()) return fail("empty version string");
    Version version;
    if (auto r = number("major", version.major); !r) return fail(r.error());
    if (auto r = expectDot("major"); !r) return fail(r.error());
    if (auto r = number("minor", version.minor); !r) return fail(r.error());
    if (auto r = expectDot("minor"); !r) return fail(r.error());
    if (auto r = number("patch", version.patch); !r) return fail(r.error());
    if (!atEnd() && peek() != '-' && peek() != '+') {
      return fail("unexpected character " + text::quotedChar(peek()) + " after patch version number");
    }
    if (!atEnd() && peek() == '-') {
      ++pos_;
      if (auto r = identifiers(true, version.preRelease); !r) return fail(r.error());
    }
    if (!atEnd()) {
      ++pos_;  // the '+' that ended the pre-release or followed the patch number
      if (auto r = identifiers(false, version.build); !r) return fail(r.error());
    }
    return version;
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  // Has no bounds check: call it only when `atEnd()` is false.
  char peek() const { return text_[pos_]; }

  Result<void> number(const char* part, std::uint64_t& out) {
    const std::string name(part);
    if (atEnd()) return fail("unexpected end of input while parsing " + name + " version number");
    if (!isDigit(peek())) {
      return fail("unexpected character " + text::quotedChar(peek()) + " while parsing " + name + " version number");
    }
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    bool overflow = false;
    while (!atEnd() && isDigit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      // Tested before multiplying, as the sum would wrap. After 1844674407370955161 a digit 5 just
      // fits, while for 6 the limit is 1844674407370955160 and the flag is set. The loop still
      // consumes the remaining digits, so a leading zero can be reported ahead of the overflow.
      if (value > (UINT64_MAX - digit) / 10) overflow = true;
      value = value * 10 + digit;
      ++pos_;
    }
    // A lone "0" passes; "00" and "01" do not.
    if (text_[start] == '0' && pos_ - start > 1) {
      return fail("invalid leading zero in " + name + " version number");
    }
    if (overflow) return fail(name + " version number does not fit in 64 bits");
    out = value;
    return {};
  }

  Result<void> expectDot(const char* part) {
    const std::string name(part);
    if (atEnd()) {
      // At the end of the input the error names the number that should have followed: "1" reports
      // the minor one, "1.2" the patch one.
      const char* next = name == "major" ? "minor" : "patch";
      return fail("unexpected end of input while parsing " + std::string(next) + " version number");
    }
    if (peek() != '.') {
      return fail("unexpected character " + text::quotedChar(peek()) + " after " + name + " version number");
    }
    ++pos_;
    return {};
  }

  // Reads dot-separated identifiers up to the end, or up to '+' for a pre-release.
  Result<void> identifiers(bool preRelease, std::vector<std::string>& out) {
    const std::string where = preRelease ? "pre-release version" : "build metadata";
    for (;;) {
      const std::size_t start = pos_;
      while (!atEnd() && isIdentifierChar(peek())) ++pos_;
      std::string_view id = text_.substr(start, pos_ - start);
      // A '+' ends only a pre-release. In build metadata it is an unexpected character, so
      // "1.0.0+a+b" fails.
      const bool boundary = atEnd() || peek() == '.' || (preRelease && peek() == '+');
      if (!boundary) return fail("unexpected character " + text::quotedChar(peek()) + " in " + where);
      // Comes after the boundary test, so "1.0.0-" and "1.0.0-a..b" report an empty identifier but
      // "1.0.0-$" reports the character.
      if (id.empty()) return fail("empty identifier in " + where);
      if (preRelease && isNumeric(id) && id.size() > 1 && id[0] == '0') {
        return fail("invalid leading zero in pre-release identifier");
      }
      out.emplace_back(id);
      if (atEnd() || peek() != '.') return {};
      // Past a dot another identifier is required; a trailing dot leads to the empty-identifier
      // error on the next round.
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Digit strings of any length compared by value.
std::strong_ordering compareNumeric(std::string_view a, std::string_view b) {
  // Keeps the last digit, so "000" becomes "0" and not an empty text.
  auto strip = [](std::string_view s) {
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    return s;
  };
  a = strip(a);
  b = strip(b);
  // With leading zeros gone, more digits mean a larger value: "10" is above "9". Nothing is
  // converted, so no length can overflow.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// Gives "2" < "10" < "alpha": numbers by value, and any number below any identifier with a letter
// or hyphen.
std::strong_ordering compareIdentifier(std::string_view a, std::string_view b) {
  const bool numericA = isNumeric(a);
  const bool numericB = isNumeric(b);
  if (numericA && numericB) return compareNumeric(a, b);
  if (numericA) return std::strong_ordering::less;
  if (numericB) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compareIdentifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto order = compareIdentifier(a[i], b[i]); order != 0) return order;
  }
  // All shared positions are equal here, so the longer list wins: "alpha" is below "alpha.1".
  return a.size() <=> b.size();
}

void appendIdentifiers(std::string& out, char lead, const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    out += i == 0 ? lead : '.';
    out += ids[i];
  }
}

}  // namespace

std::string Version::toString() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  appendIdentifiers(out, '-', preRelease);
  appendIdentifiers(out, '+', build);
  return out;
}

Result<Version> parse(std::string_view text) { return Parser(text).run(); }

std::strong_ordering comparePrecedence(const Version& a, const Version& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // `compareIdentifiers` alone would rank an empty list lowest, but a release is above its
  // pre-releases: 1.0.0-rc.1 < 1.0.0.
  if (a.preRelease.empty() != b.preRelease.empty()) {
    return a.preRelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return compareIdentifiers(a.preRelease, b.preRelease);
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto order = comparePrecedence(a, b); order != 0) return order;
  if (auto order = compareIdentifiers(a.build, b.build); order != 0) return order;
  // Only numeric build identifiers differing in leading zeros are left to tell apart.
  for (std::size_t i = 0; i < a.build.size(); ++i) {
    // The lists have equal length by now, so the index is valid for both. "01" sorts before "1".
    if (auto order = a.build[i].compare(b.build[i]) <=> 0; order != 0) return order;
  }
  return std::strong_ordering::equal;
}

}  // namespace pelmo::semver
