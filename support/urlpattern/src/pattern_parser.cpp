/*
 * Parses a pattern into a list of parts and writes such a list back out, either as a regular
 * expression or as a normalized pattern string. The parser gathers plain characters in
 * pendingFixedValue_ and flushes them as one fixed-text part before the next matching part, which
 * keeps the parts in input order. Wildcard parts are stored with an empty value, and both
 * generators respell them from the options, so they need the same options the pattern was parsed
 * with. A failing step leaves its text in error_ and returns false up to run().
 */
#include "pattern_parser.h"

#include <optional>

#include "code_points.h"
#include "tokenizer.h"

namespace pelmo::urlpattern::detail {

namespace {

constexpr std::string_view kFullWildcardRegexpValue = ".*";

std::string segmentWildcardRegexp(const PatternOptions& options) {
  // With the delimiter "/" this gives "[^\/]+?". An empty delimiter gives "[^]+?", where "[^]" is
  // the ECMAScript class that matches any character.
  return "[^" + escapeRegexpString(options.delimiterCodePoint) + "]+?";
}

std::string_view modifierString(PartModifier modifier) {
  switch (modifier) {
    case PartModifier::ZeroOrMore: return "*";
    case PartModifier::Optional: return "?";
    case PartModifier::OneOrMore: return "+";
    case PartModifier::None: break;
  }
  return "";
}

class Parser {
 public:
  Parser(std::vector<Token> tokens, const PatternOptions& options, EncodingCallback encode)
      : tokens_(std::move(tokens)), options_(options), encode_(encode),
        segmentWildcardRegexp_(segmentWildcardRegexp(options)) {}

  Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      // The order of these three attempts lets a character directly before a group be considered
      // as its prefix, so "/:id" is taken in one pass.
      const Token* charToken = tryConsume(TokenType::Char);
      const Token* nameToken = tryConsume(TokenType::Name);
      const Token* regexpOrWildcardToken = tryConsumeRegexpOrWildcard(nameToken);
      if (nameToken || regexpOrWildcardToken) {
        std::string prefix = charToken ? charToken->value : std::string();
        // Only the prefix character from the options sticks to the group, so that a modifier
        // covers it too. With the prefix "/", "/:id?" makes the slash optional as well, while in
        // "a:id?" the "a" is ordinary fixed text.
        if (!prefix.empty() && prefix != options_.prefixCodePoint) {
          pendingFixedValue_ += prefix;
          prefix.clear();
        }
        if (!maybeAddPartFromPendingFixedValue()) return fail(error_);
        const Token* modifierToken = tryConsumeModifier();
        if (!addPart(prefix, nameToken, regexpOrWildcardToken, "", modifierToken)) return fail(error_);
        continue;
      }
      // The character was already consumed at the top of the loop, so it has to be added to the
      // fixed text here or it would be lost.
      const Token* fixedToken = charToken;
      if (!fixedToken) fixedToken = tryConsume(TokenType::EscapedChar);
      if (fixedToken) {
        pendingFixedValue_ += fixedToken->value;
        continue;
      }
      if (tryConsume(TokenType::Open)) {
        // Inside braces all the text before the group is its prefix and all the text after it is
        // its suffix, whatever the options say. With no group inside, the first call takes all of
        // the text and the suffix stays empty.
        std::string prefix = consumeText();
        nameToken = tryConsume(TokenType::Name);
        regexpOrWildcardToken = tryConsumeRegexpOrWildcard(nameToken);
        std::string suffix = consumeText();
        if (!consumeRequired(TokenType::Close)) return fail(error_);
        const Token* modifierToken = tryConsumeModifier();
        if (!addPart(prefix, nameToken, regexpOrWildcardToken, suffix, modifierToken)) return fail(error_);
        continue;
      }
      // Nothing that may start a part is left, so the next token has to be End. A stray "}" or a
      // modifier with nothing before it is reported as an error here.
      if (!maybeAddPartFromPendingFixedValue()) return fail(error_);
      if (!consumeRequired(TokenType::End)) return fail(error_);
    }
    return std::move(parts_);
  }

 private:
  // The returned pointer stays valid for the whole parse because tokens_ is not changed after
  // construction.
  const Token* tryConsume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  // An asterisk counts as a modifier here, so "**" is a wildcard followed by "zero or more".
  const Token* tryConsumeModifier() {
    if (const Token* token = tryConsume(TokenType::OtherModifier)) return token;
    return tryConsume(TokenType::Asterisk);
  }
  const Token* tryConsumeRegexpOrWildcard(const Token* nameToken) {
    const Token* token = tryConsume(TokenType::Regexp);
    // After a name an asterisk is left alone: in ":id*" it is the modifier, not a wildcard. A
    // regexp may follow a name, as in ":id(\d+)".
    if (!token && !nameToken) token = tryConsume(TokenType::Asterisk);
    return token;
  }
  bool consumeRequired(TokenType type) {
    if (tryConsume(type)) return true;
    const Token& found = tokens_[index_];
    if (found.type == TokenType::End) {
      error_ = "invalid pattern: unexpected end of pattern";
    } else {
      error_ = "invalid pattern: unexpected \"" + found.value + "\" at position " + std::to_string(found.index);
    }
    return false;
  }
  std::string consumeText() {
    std::string result;
    for (;;) {
      const Token* token = tryConsume(TokenType::Char);
      if (!token) token = tryConsume(TokenType::EscapedChar);
      if (!token) break;
      result += token->value;
    }
    return result;
  }

  bool encode(std::string_view value, std::string& out) {
    Result<std::string> encoded = encode_(value);
    if (!encoded) {
      error_ = encoded.error();
      return false;
    }
    out = std::move(encoded).value();
    return true;
  }

  bool maybeAddPartFromPendingFixedValue() {
    if (pendingFixedValue_.empty()) return true;
    std::string encoded;
    // The callback receives a whole run of fixed text at once, not single characters. The pending
    // text is cleared only after it has been encoded.
    if (!encode(pendingFixedValue_, encoded)) return false;
    pendingFixedValue_.clear();
    parts_.push_back(Part{PartType::FixedText, std::move(encoded), PartModifier::None, "", "", ""});
    return true;
  }

  bool addPart(const std::string& prefix, const Token* nameToken, const Token* regexpOrWildcardToken,
               const std::string& suffix, const Token* modifierToken) {
    PartModifier modifier = PartModifier::None;
    if (modifierToken) {
      if (modifierToken->value == "?") modifier = PartModifier::Optional;
      else if (modifierToken->value == "*") modifier = PartModifier::ZeroOrMore;
      else if (modifierToken->value == "+") modifier = PartModifier::OneOrMore;
    }
    // Braces without a modifier change nothing, so their text joins the fixed text around them:
    // "a{b}c" becomes a single part "abc".
    if (!nameToken && !regexpOrWildcardToken && modifier == PartModifier::None) {
      pendingFixedValue_ += prefix;
      return true;
    }
    if (!maybeAddPartFromPendingFixedValue()) return false;
    if (!nameToken && !regexpOrWildcardToken) {
      // A group of fixed text with a modifier, such as "{foo}?".
      if (prefix.empty()) return true;
      std::string encoded;
      if (!encode(prefix, encoded)) return false;
      parts_.push_back(Part{PartType::FixedText, std::move(encoded), modifier, "", "", ""});
      return true;
    }
    std::string regexpValue;
    if (!regexpOrWildcardToken) regexpValue = segmentWildcardRegexp_;
    else if (regexpOrWildcardToken->type == TokenType::Asterisk) regexpValue = kFullWildcardRegexpValue;
    else regexpValue = regexpOrWildcardToken->value;

    PartType type = PartType::Regexp;
    // A regexp written out by hand that equals one of the wildcards is stored as that wildcard, so
    // "(.*)" and "*" give the same part. Emptying the value is what makes the generators respell
    // it.
    if (regexpValue == segmentWildcardRegexp_) {
      type = PartType::SegmentWildcard;
      regexpValue.clear();
    } else if (regexpValue == kFullWildcardRegexpValue) {
      type = PartType::FullWildcard;
      regexpValue.clear();
    }
    std::string name;
    if (nameToken) name = nameToken->value;
    else name = std::to_string(nextNumericName_++);
    for (const Part& part : parts_) {
      // Fixed-text parts have an empty name and so do not collide with a group.
      if (part.name == name) {
        error_ = "invalid pattern: duplicate group name \"" + name + "\"";
        return false;
      }
    }
    std::string encodedPrefix, encodedSuffix;
    if (!encode(prefix, encodedPrefix) || !encode(suffix, encodedSuffix)) return false;
    parts_.push_back(Part{type, std::move(regexpValue), modifier, std::move(name), std::move(encodedPrefix),
                          std::move(encodedSuffix)});
    return true;
  }

  std::vector<Token> tokens_;
  // Kept by reference, so the options must outlive the parser; parsePatternString runs the parser
  // to its end within the call.
  const PatternOptions& options_;
  EncodingCallback encode_;
  std::string segmentWildcardRegexp_;
  std::vector<Part> parts_;
  std::string pendingFixedValue_;
  std::size_t index_ = 0;
  std::size_t nextNumericName_ = 0;
  std::string error_;
};

}  // namespace

Result<std::vector<Part>> parsePatternString(std::string_view input, const PatternOptions& options,
                                             EncodingCallback encode) {
  Result<std::vector<Token>> tokens = tokenize(decodeUtf8(input), TokenizePolicy::Strict);
  if (!tokens) return fail(tokens.error());
  return Parser(std::move(tokens).value(), options, encode).run();
}

// Works byte by byte, which is sound for UTF-8 because the characters escaped are ASCII and never
// occur inside a multi-byte sequence.
std::string escapeRegexpString(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    switch (c) {
      case '.': case '+': case '*': case '?': case '^': case '$': case '{': case '}':
      case '(': case ')': case '[': case ']': case '|': case '/': case '\\':
        result.push_back('\\');
        break;
      default:
        break;
    }
    result.push_back(c);
  }
  return result;
}

// Escapes what has a meaning in pattern syntax, not in regular expressions: "a.b" stays as it is,
// while "a:b" becomes "a\:b" so that ":b" is not read as a name.
std::string escapePatternString(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    switch (c) {
      case '+': case '*': case '?': case ':': case '{': case '}': case '(': case ')': case '\\':
        result.push_back('\\');
        break;
      default:
        break;
    }
    result.push_back(c);
  }
  return result;
}

GeneratedRegexp generateRegularExpressionAndNameList(const std::vector<Part>& parts, const PatternOptions& options) {
  GeneratedRegexp out;
  std::string& result = out.source;
  // Together with the "$" added at the end, this makes the expression match the whole input and
  // not a part of it.
  result = "^";
  const std::string segmentWildcard = segmentWildcardRegexp(options);
  for (const Part& part : parts) {
    const std::string_view modifier = modifierString(part.modifier);
    if (part.type == PartType::FixedText) {
      if (part.modifier == PartModifier::None) {
        result += escapeRegexpString(part.value);
      } else {
        result += "(?:" + escapeRegexpString(part.value) + ")";
        result += modifier;
      }
      continue;
    }
    // Names are added in the order in which their capture groups are written, and fixed text adds
    // neither.
    out.names.push_back(part.name);
    std::string regexpValue = part.value;
    if (part.type == PartType::SegmentWildcard) regexpValue = segmentWildcard;
    else if (part.type == PartType::FullWildcard) regexpValue = kFullWildcardRegexpValue;

    // When a part may repeat, the quantifier has to sit inside the capture group. Outside it, the
    // group would hold just the last repetition.
    const bool singular = part.modifier == PartModifier::None || part.modifier == PartModifier::Optional;
    // Without prefix and suffix, ":id?" becomes "([^\/]+?)?" and ":id+" becomes "((?:[^\/]+?)+)",
    // given the delimiter "/".
    if (part.prefix.empty() && part.suffix.empty()) {
      if (singular) result += "(" + regexpValue + ")";
      else result += "((?:" + regexpValue + ")" + std::string(modifier) + ")";
      if (singular) result += modifier;
      continue;
    }
    const std::string prefix = escapeRegexpString(part.prefix);
    const std::string suffix = escapeRegexpString(part.suffix);
    if (singular) {
      // Prefix and suffix stay outside the capture but under the modifier: "/:id?" becomes
      // "(?:\/([^\/]+?))?".
      result += "(?:" + prefix + "(" + regexpValue + ")" + suffix + ")";
      result += modifier;
      continue;
    }
    // Suffix and prefix are repeated between the items and are captured there, but the outermost
    // ones are not. With "/:id+" the input "/a/b" captures "a/b".
    result += "(?:" + prefix + "((?:" + regexpValue + ")(?:" + suffix + prefix + "(?:" + regexpValue + "))*)" +
              suffix + ")";
    // "Zero or more" is the "one or more" form made optional as a whole.
    if (part.modifier == PartModifier::ZeroOrMore) result += "?";
  }
  result += "$";
  return out;
}

// The output has to parse back into the same parts, so braces are added wherever neighbouring text
// would otherwise be read as belonging to this part, or the other way round.
std::string generatePatternString(const std::vector<Part>& parts, const PatternOptions& options) {
  std::string result;
  const std::string segmentWildcard = segmentWildcardRegexp(options);
  const char32_t prefixCodePoint = firstCodePoint(options.prefixCodePoint);
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    const std::string_view modifier = modifierString(part.modifier);
    if (part.type == PartType::FixedText) {
      if (part.modifier == PartModifier::None) {
        result += escapePatternString(part.value);
      } else {
        result += "{" + escapePatternString(part.value) + "}";
        result += modifier;
      }
      continue;
    }
    // A name that starts with a digit was numbered by the parser and is not written out.
    const bool customName = !isAsciiDigit(firstCodePoint(part.name));
    bool needsGrouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefixCodePoint);
    if (!needsGrouping && customName && part.type == PartType::SegmentWildcard &&
        part.modifier == PartModifier::None && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        // A name runs on as long as name characters follow. ":a" before the text "b" would read as
        // ":ab", so it is written "{:a}b".
        needsGrouping = isValidNameCodePoint(firstCodePoint(next->value), false);
      } else {
        // The next part is an unnamed group, and a parenthesis directly after ":a" would be taken
        // as the regexp of "a". Braces keep the two apart.
        needsGrouping = isAsciiDigit(firstCodePoint(next->name));
      }
    }
    // If the fixed text before ends in the prefix character, a part without a prefix would pick
    // that character up when parsed again. "/{:id}?" must not become "/:id?", where the slash is
    // optional too.
    if (!needsGrouping && part.prefix.empty() && previous && previous->type == PartType::FixedText &&
        !options.prefixCodePoint.empty() && lastCodePoint(previous->value) == prefixCodePoint) {
      needsGrouping = true;
    }
    if (needsGrouping) result += "{";
    result += escapePatternString(part.prefix);
    if (customName) result += ":" + part.name;
    if (part.type == PartType::Regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::SegmentWildcard && !customName) {
      // An unnamed segment wildcard has no short form, so its regexp is written out; a named one
      // is implied by ":name" alone.
      result += "(" + segmentWildcard + ")";
    } else if (part.type == PartType::FullWildcard) {
      // A bare "*" directly after a group without a modifier would be read as the modifier of that
      // group, so "(.*)" is written there. After fixed text, after another modifier, inside braces
      // or behind a prefix it can only be a wildcard.
      if (!customName && (!previous || previous->type == PartType::FixedText ||
                          previous->modifier != PartModifier::None || needsGrouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(";
        result += kFullWildcardRegexpValue;
        result += ")";
      }
    }
    // The backslash ends the name: for the name "a" and the suffix "b" the result is "{:a\b}",
    // where "{:ab}" would be a group named "ab".
    if (part.type == PartType::SegmentWildcard && customName && !part.suffix.empty() &&
        isValidNameCodePoint(firstCodePoint(part.suffix), false)) {
      result += "\\";
    }
    result += escapePatternString(part.suffix);
    if (needsGrouping) result += "}";
    result += modifier;
  }
  return result;
}

}  // namespace pelmo::urlpattern::detail
