/*
 * Translates a regular expression in one pass over its bytes, appending the result to out_ as it
 * goes. step() picks a handler by the current character, and while classDepth_ is above 0
 * classStep takes over, because most syntax characters lose their meaning inside a set. Both share
 * escape(), which is told where it stands. A handler either consumes input by moving pos_ and
 * returns true, or records error_ and returns false, which run() turns into a failed result.
 * Capture groups are counted on the way, so that unnamed ones can be reported by number.
 */
#include "ecma_regexp.h"

#include <cstdio>

namespace pelmo::urlpattern::detail {

namespace {

// ICU's own "." also stops at further characters such as U+0085, so the four excluded ones are
// spelled out.
constexpr std::string_view kDot = "[^\\n\\r\\x{2028}\\x{2029}]";
// ICU's \d and \w cover digits and letters of all scripts. Written as bracketed sets, these also
// work inside a class, where ICU reads them as nested sets: "[\da]" becomes "[[0-9]a]".
constexpr std::string_view kDigit = "[0-9]";
constexpr std::string_view kNotDigit = "[^0-9]";
constexpr std::string_view kWord = "[A-Za-z0-9_]";
constexpr std::string_view kNotWord = "[^A-Za-z0-9_]";
constexpr std::string_view kSpace =
    "[\\t\\n\\x{B}\\f\\r\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]";
constexpr std::string_view kNotSpace =
    "[^\\t\\n\\x{B}\\f\\r\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]";
// A boundary has a word character on exactly one side, and the two alternatives are the two ways
// round. At the start of "ab" nothing lies behind and "a" lies ahead, so the second one holds. The
// outer group does not capture, which leaves the group numbers unchanged.
constexpr std::string_view kWordBoundary = "(?:(?<=[A-Za-z0-9_])(?![A-Za-z0-9_])|(?<![A-Za-z0-9_])(?=[A-Za-z0-9_]))";
constexpr std::string_view kNotWordBoundary = "(?:(?<=[A-Za-z0-9_])(?=[A-Za-z0-9_])|(?<![A-Za-z0-9_])(?![A-Za-z0-9_]))";
// Excludes every code point and so never matches, which is what an empty class means in
// ECMAScript.
constexpr std::string_view kEmptySet = "[^\\x{0}-\\x{10FFFF}]";
constexpr std::string_view kAnySet = "[\\x{0}-\\x{10FFFF}]";

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ECMAScript group names may hold "$", "_" and any ID_Continue code point; ICU's only ASCII
// letters and digits. The name is spelled in hex behind a letter, which keeps names distinct.
std::string icuGroupName(std::string_view name) {
  std::string out = "n";
  // Two hex digits and the terminating zero. The loop variable is unsigned so that bytes from 0x80
  // up also give exactly two digits; "id" becomes "n6964".
  char buffer[3];
  for (unsigned char c : name) {
    std::snprintf(buffer, sizeof buffer, "%02x", c);
    out += buffer;
  }
  return out;
}

class Translator {
 public:
  explicit Translator(std::string_view source) : in_(source) {}

  Result<IcuRegexp> run() {
    while (pos_ < in_.size()) {
      if (!step()) return fail(error_);
    }
    // Checked once the input is used up, since classStep has no way to notice a "]" that never
    // comes.
    if (classDepth_ != 0) return refuse("unterminated character class");
    return IcuRegexp{std::move(out_), std::move(unnamedGroups_)};
  }

 private:
  // Returns false in every case, so a handler can record the error and stop in a single return
  // statement.
  bool refuseStep(std::string what) {
    error_ = std::move(what);
    return false;
  }
  Error refuse(std::string what) { return fail(std::move(what)); }

  bool step() {
    const char c = in_[pos_];
    // Comes before the switch because ".", "$", "(" and "{" are literal inside a class and must
    // not be translated as syntax there.
    if (classDepth_ > 0) return classStep();
    switch (c) {
      case '\\': return escape(false);
      case '.':
        out_ += kDot;
        ++pos_;
        return true;
      case '$':
        // ICU's "$" also matches before a line terminator at the end of the input; \z matches at
        // the very end alone.
        out_ += "\\z";
        ++pos_;
        return true;
      case '[': return openClass();
      case '(': return openGroup();
      case '{': return quantifierBraces();
      case '}': return refuseStep("lone \"}\" in regular expression");
      case ']': return refuseStep("lone \"]\" in regular expression");
      default:
        // Covers literals as well as "^", "|", ")", "*", "+" and "?", which are copied unchanged.
        // The bytes of a multi-byte UTF-8 character pass through here one by one and stay in
        // order.
        out_ += c;
        ++pos_;
        return true;
    }
  }

  // "{n}", "{n,}" or "{n,m}"; a "{" that starts none of them is an error in unicode mode.
  bool quantifierBraces() {
    std::size_t end = pos_ + 1;
    const std::size_t digitsStart = end;
    while (end < in_.size() && in_[end] >= '0' && in_[end] <= '9') ++end;
    // At least one digit has to come before the comma, so "{2,}" and "{2,5}" pass while "{,5}" is
    // refused.
    bool valid = end > digitsStart;
    if (valid && end < in_.size() && in_[end] == ',') {
      ++end;
      while (end < in_.size() && in_[end] >= '0' && in_[end] <= '9') ++end;
    }
    valid = valid && end < in_.size() && in_[end] == '}';
    if (!valid) return refuseStep("lone \"{\" in regular expression");
    out_ += in_.substr(pos_, end + 1 - pos_);
    pos_ = end + 1;
    return true;
  }

  // A digit is accepted from the second position on. Group definitions and \k references both use
  // this test, so a name refused in one is refused in the other.
  static bool isValidGroupName(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
      if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
  }

  // groupCount_ follows ICU's numbering, in which named groups take a number too. For
  // "(a)(?<x>b)(c)" the unnamed groups are therefore 1 and 3.
  bool openGroup() {
    ++groupCount_;
    if (pos_ + 1 >= in_.size() || in_[pos_ + 1] != '?') {
      unnamedGroups_.push_back(groupCount_);
      out_ += '(';
      ++pos_;
      return true;
    }
    // Takes back the count made above, since most "(?" forms do not capture; the named form adds
    // it again.
    --groupCount_;
    const std::string_view rest = in_.substr(pos_ + 2);
    // Copies just "(?" and leaves the rest to later steps. The look-behinds have to be recognised
    // here, before the test for "<" takes them for the start of a group name.
    if (rest.starts_with(":") || rest.starts_with("=") || rest.starts_with("!") || rest.starts_with("<=") ||
        rest.starts_with("<!")) {
      out_ += '(';
      out_ += '?';
      pos_ += 2;
      return true;
    }
    if (rest.starts_with("<")) {
      const std::size_t close = rest.find('>');
      if (close == std::string_view::npos || !isValidGroupName(rest.substr(1, close - 1))) {
        return refuseStep("invalid capture group name");
      }
      ++groupCount_;
      out_ += "(?<" + icuGroupName(rest.substr(1, close - 1)) + ">";
      // Two characters for "(?" and close + 1 for the bracketed name. With "(?<id>" close is 3, so
      // pos_ moves by 6.
      pos_ += 2 + close + 1;
      return true;
    }
    // Modifier groups such as "(?i:" are passed on; ICU's other "(?" forms (atomic groups,
    // comments, flag settings without a group) are not ECMAScript.
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == 'i' || rest[i] == 'm' || rest[i] == 's' || rest[i] == '-')) ++i;
    if (i > 0 && i < rest.size() && rest[i] == ':') {
      out_ += "(?";
      out_ += rest.substr(0, i + 1);
      pos_ += 2 + i + 1;
      return true;
    }
    return refuseStep("invalid group \"(?" + std::string(rest.substr(0, 1)) + "\" in regular expression");
  }

  bool openClass() {
    const std::string_view rest = in_.substr(pos_);
    // In ECMAScript a "]" right after "[" or "[^" closes the class. These two are consumed whole,
    // so classDepth_ does not change.
    if (rest.starts_with("[]")) {
      out_ += kEmptySet;
      pos_ += 2;
      return true;
    }
    if (rest.starts_with("[^]")) {
      out_ += kAnySet;
      pos_ += 3;
      return true;
    }
    // Counts nesting, because a class may contain further classes; only the "]" that brings the
    // depth back to 0 returns control to step().
    ++classDepth_;
    out_ += '[';
    ++pos_;
    if (pos_ < in_.size() && in_[pos_] == '^') {
      out_ += '^';
      ++pos_;
    }
    return true;
  }

  bool classStep() {
    const char c = in_[pos_];
    if (c == '[') return openClass();
    if (c == ']') {
      --classDepth_;
      out_ += ']';
      ++pos_;
      return true;
    }
    if (c == '\\') return escape(true);
    const std::string_view rest = in_.substr(pos_);
    // Set difference and intersection are written the same way in ICU. They must be tested before
    // the single "-", which would otherwise be taken as part of a range.
    if (rest.starts_with("--") || rest.starts_with("&&")) {
      out_ += rest.substr(0, 2);
      pos_ += 2;
      return true;
    }
    if (c == '-') {
      out_ += '-';
      ++pos_;
      return true;
    }
    // Letters and digits stay bare because a backslash would change them: "d" would turn into the
    // digit set. Bytes from 0x80 up are parts of UTF-8 sequences and must not be split by a
    // backslash.
    if (static_cast<unsigned char>(c) < 0x80 && !isAsciiAlnum(c)) {
      // ICU gives "&", "$", "^", space and others meanings inside sets; quoted they are literal.
      out_ += '\\';
    }
    out_ += c;
    ++pos_;
    return true;
  }

  bool escape(bool inClass) {
    if (pos_ + 1 >= in_.size()) return refuseStep("regular expression ends with \"\\\"");
    const char c = in_[pos_ + 1];
    // From here on pos_ is just after the escape letter, so the cases below look at in_[pos_] for
    // what follows it.
    pos_ += 2;
    switch (c) {
      case 'd': out_ += kDigit; return true;
      case 'D': out_ += kNotDigit; return true;
      case 'w': out_ += kWord; return true;
      case 'W': out_ += kNotWord; return true;
      case 's': out_ += kSpace; return true;
      case 'S': out_ += kNotSpace; return true;
      case 'b':
        // Inside a class \b is the backspace character, U+0008, and not a boundary.
        out_ += inClass ? std::string_view("\\x{8}") : kWordBoundary;
        return true;
      case 'B':
        if (inClass) return refuseStep("invalid escape \"\\B\" in character class");
        out_ += kNotWordBoundary;
        return true;
      case 't': case 'n': case 'f': case 'r':
        out_ += '\\';
        out_ += c;
        return true;
      case 'v': out_ += "\\x{B}"; return true;
      case '0':
        if (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') return refuseStep("invalid escape \"\\0\" followed by a digit");
        out_ += "\\x{0}";
        return true;
      case 'c': {
        if (pos_ >= in_.size() || !((in_[pos_] >= 'a' && in_[pos_] <= 'z') || (in_[pos_] >= 'A' && in_[pos_] <= 'Z'))) {
          return refuseStep("invalid escape \"\\c\"");
        }
        char buffer[16];
        // The remainder by 32 gives the control code for either letter case: "J" is 74 and "j" is
        // 106, and both leave 10, the line feed.
        std::snprintf(buffer, sizeof buffer, "\\x{%X}", in_[pos_] % 32);
        out_ += buffer;
        ++pos_;
        return true;
      }
      case 'x':
        if (pos_ + 1 >= in_.size() || !isHex(in_[pos_]) || !isHex(in_[pos_ + 1])) return refuseStep("invalid escape \"\\x\"");
        out_ += "\\x{";
        out_ += in_.substr(pos_, 2);
        out_ += '}';
        pos_ += 2;
        return true;
      case 'u': return unicodeEscape();
      case 'p': case 'P': {
        if (pos_ >= in_.size() || in_[pos_] != '{') return refuseStep("invalid property escape");
        const std::size_t close = in_.find('}', pos_);
        if (close == std::string_view::npos) return refuseStep("invalid property escape");
        out_ += '\\';
        out_ += c;
        out_ += in_.substr(pos_, close - pos_ + 1);
        pos_ = close + 1;
        return true;
      }
      case 'k': {
        if (inClass) return refuseStep("invalid escape \"\\k\" in character class");
        if (pos_ >= in_.size() || in_[pos_] != '<') return refuseStep("invalid named reference");
        const std::size_t close = in_.find('>', pos_);
        if (close == std::string_view::npos || !isValidGroupName(in_.substr(pos_ + 1, close - pos_ - 1))) {
          return refuseStep("invalid named reference");
        }
        // The name goes through the same respelling as in openGroup, so that the reference still
        // finds its group: "\k<id>" becomes "\k<n6964>".
        out_ += "\\k<" + icuGroupName(in_.substr(pos_ + 1, close - pos_ - 1)) + ">";
        pos_ = close + 1;
        return true;
      }
      case 'q':
        return refuseStep("string literals in character classes (\\q{...}) are not supported");
      case '-':
        if (!inClass) return refuseStep("invalid escape \"\\-\"");
        out_ += "\\-";
        return true;
      case '^': case '$': case '\\': case '.': case '*': case '+': case '?': case '(': case ')':
      case '[': case ']': case '{': case '}': case '|': case '/':
        out_ += '\\';
        out_ += c;
        return true;
      default:
        break;
    }
    // Reads all the digits as one reference, so "\12" is group 12 and not group 1 followed by "2".
    // The number can be kept because the translation adds no capture groups and drops none.
    if (c >= '1' && c <= '9') {
      if (inClass) return refuseStep("invalid escape in character class");
      std::size_t end = pos_;
      while (end < in_.size() && in_[end] >= '0' && in_[end] <= '9') ++end;
      out_ += '\\';
      out_ += c;
      out_ += in_.substr(pos_, end - pos_);
      pos_ = end;
      return true;
    }
    if (inClass && (c == '&' || c == '!' || c == '#' || c == '%' || c == ',' || c == ':' || c == ';' || c == '<' ||
                    c == '=' || c == '>' || c == '@' || c == '`' || c == '~')) {
      out_ += '\\';
      out_ += c;
      return true;
    }
    return refuseStep(std::string("invalid escape \"\\") + c + "\" in regular expression");
  }

  bool unicodeEscape() {
    if (pos_ < in_.size() && in_[pos_] == '{') {
      std::size_t end = pos_ + 1;
      while (end < in_.size() && isHex(in_[end])) ++end;
      // One to six digits are accepted, which keeps the value well inside the range of stoul. Six
      // digits can still exceed the last code point, as 110000 does, hence the separate test
      // below.
      if (end == pos_ + 1 || end >= in_.size() || in_[end] != '}' || end - pos_ - 1 > 6) {
        return refuseStep("invalid escape \"\\u{\"");
      }
      const unsigned long value = std::stoul(std::string(in_.substr(pos_ + 1, end - pos_ - 1)), nullptr, 16);
      if (value > 0x10FFFF) return refuseStep("invalid escape \"\\u{\": beyond U+10FFFF");
      out_ += "\\x{" + std::string(in_.substr(pos_ + 1, end - pos_ - 1)) + "}";
      pos_ = end + 1;
      return true;
    }
    if (pos_ + 4 > in_.size()) return refuseStep("invalid escape \"\\u\"");
    for (std::size_t i = 0; i < 4; ++i) {
      if (!isHex(in_[pos_ + i])) return refuseStep("invalid escape \"\\u\"");
    }
    unsigned long value = std::stoul(std::string(in_.substr(pos_, 4)), nullptr, 16);
    pos_ += 4;
    // A surrogate pair written as two escapes is one code point in unicode mode.
    if (value >= 0xD800 && value <= 0xDBFF && pos_ + 6 <= in_.size() && in_[pos_] == '\\' && in_[pos_ + 1] == 'u') {
      bool hex = true;
      for (std::size_t i = 2; i < 6; ++i) hex = hex && isHex(in_[pos_ + i]);
      if (hex) {
        const unsigned long low = std::stoul(std::string(in_.substr(pos_ + 2, 4)), nullptr, 16);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // For D83D followed by DE00 this gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The second
          // escape is then skipped; if it is not a low surrogate, it is left for the next step.
          value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
          pos_ += 6;
        }
      }
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\x{%lX}", value);
    out_ += buffer;
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  int classDepth_ = 0;
  int groupCount_ = 0;
  std::string out_;
  std::vector<int> unnamedGroups_;
  std::string error_;
};

}  // namespace

Result<IcuRegexp> translateEcmaRegexp(std::string_view ecmaSource) { return Translator(ecmaSource).run(); }

}  // namespace pelmo::urlpattern::detail
