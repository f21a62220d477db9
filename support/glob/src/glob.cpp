/*
 * Compiles a glob pattern into elements and matches whole labels against them. The constructor
 * decodes the pattern into code points and makes an element for each literal, "?", run of "*" or
 * closed bracket set; a pattern without wildcards is compared byte for byte instead. Glob::matches
 * decodes the label the same way and walks both sequences together, returning to the latest "*"
 * after a mismatch. Matching changes nothing in the Glob, so one object can serve many labels.
 */
#include <pelmo/glob/glob.h>

namespace pelmo::glob {

namespace {

// Decodes UTF-8; a byte that does not start a valid sequence becomes U+FFFD.
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char lead = static_cast<unsigned char>(s[i]);
    // Zero marks bytes that can't start a sequence: stray continuation bytes, 0xC0, 0xC1 and 0xF5
    // upwards.
    int length = lead < 0x80 ? 1 : (lead >= 0xC2 && lead <= 0xDF) ? 2 : (lead >= 0xE0 && lead <= 0xEF) ? 3
                                                                    : (lead >= 0xF0 && lead <= 0xF4) ? 4 : 0;
    if (length == 0) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    // A sequence cut off by the end of the text fails here, which also keeps the loop below from
    // reading past it.
    bool valid = i + length <= s.size();
    for (int n = 1; valid && n < length; ++n) {
      const unsigned char b = static_cast<unsigned char>(s[i + n]);
      if ((b & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are invalid too.
    if (valid && ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                  (cp >= 0xD800 && cp <= 0xDFFF))) {
      valid = false;
    }
    if (!valid) {
      out.push_back(0xFFFD);
      // Skips the lead byte and the continuation bytes after it, so ED A0 80, an encoded
      // surrogate, gives one U+FFFD and not three.
      ++i;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
      continue;
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

bool elementMatches(const Glob::Element& element, char32_t c) {
  switch (element.kind) {
    case Glob::Element::Kind::CodePoint: return element.codePoint == c;
    case Glob::Element::Kind::AnyOne: return true;
    case Glob::Element::Kind::AnyRun: return true;
    case Glob::Element::Kind::Set: {
      bool inSet = false;
      for (const auto& [low, high] : element.ranges) {
        if (c >= low && c <= high) {
          inSet = true;
          break;
        }
      }
      // Negation flips the result: for [!a], 'a' is in the set and fails, 'b' is not and matches.
      return inSet != element.negated;
    }
  }
  return false;
}

}  // namespace

Glob::Glob(std::string pattern) : pattern_(std::move(pattern)) {
  const std::u32string p = decode(pattern_);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char32_t c = p[i];
    if (c == U'*') {
      literal_ = false;
      // Runs of "*" are one wildcard.
      if (elements_.empty() || elements_.back().kind != Element::Kind::AnyRun) {
        elements_.push_back(Element{Element::Kind::AnyRun});
      }
      continue;
    }
    if (c == U'?') {
      literal_ = false;
      elements_.push_back(Element{Element::Kind::AnyOne});
      continue;
    }
    if (c == U'[') {
      std::size_t j = i + 1;
      Element set{Element::Kind::Set};
      if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) {
        set.negated = true;
        ++j;
      }
      // A "]" at this position is a member and doesn't close the set, so "[]a]" lists "]" and "a".
      const std::size_t membersStart = j;
      bool closed = false;
      while (j < p.size()) {
        if (p[j] == U']' && j > membersStart) {
          closed = true;
          break;
        }
        const char32_t low = p[j];
        // A hyphen makes a range only with a member after it: "[a-z]" is one range, while "[a-]"
        // lists "a" and "-". A reversed range such as "[z-a]" matches nothing.
        if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
          set.ranges.emplace_back(low, p[j + 2]);
          j += 3;
        } else {
          set.ranges.emplace_back(low, low);
          ++j;
        }
      }
      // Without a closing bracket the set is dropped and i hasn't moved, so "[" becomes a literal
      // and the rest is parsed as usual: "[a*" is "[", "a" and a wildcard.
      if (closed) {
        literal_ = false;
        elements_.push_back(std::move(set));
        // Stops on the "]", and the loop's own increment steps over it.
        i = j;
        continue;
      }
    }
    elements_.push_back(Element{Element::Kind::CodePoint, c});
  }
  // A literal pattern is matched by comparison; it keeps no elements, so copies are cheap.
  if (literal_) elements_ = {};
}

bool Glob::matches(std::string_view label) const {
  if (literal_) return label == pattern_;
  const std::u32string text = decode(label);
  // Iterative matching with one backtrack point: the most recent "*".
  std::size_t e = 0, t = 0;
  std::size_t starElement = std::string::npos, starText = 0;
  while (t < text.size()) {
    if (e < elements_.size() && elements_[e].kind == Element::Kind::AnyRun) {
      // The "*" takes nothing at first; its place is remembered so that it can grow later.
      starElement = e++;
      starText = t;
      continue;
    }
    if (e < elements_.size() && elementMatches(elements_[e], text[t])) {
      ++e;
      ++t;
      continue;
    }
    if (starElement == std::string::npos) return false;
    // Lets the latest "*" take one more code point and retries behind it. With "a*bc" on "abbc",
    // "c" fails against the second "b"; the star then takes the first "b" and the rest matches.
    // Earlier stars need no retry, as the latest one can absorb whatever they would.
    e = starElement + 1;
    t = ++starText;
  }
  while (e < elements_.size() && elements_[e].kind == Element::Kind::AnyRun) ++e;
  // The text is used up, so the pattern must be too, apart from trailing stars: an empty label
  // matches "*" but not "?".
  return e == elements_.size();
}

// Compiles the pattern on each call; for repeated matching, keep a Glob.
bool matches(std::string_view pattern, std::string_view label) { return Glob(std::string(pattern)).matches(label); }

}  // namespace pelmo::glob
