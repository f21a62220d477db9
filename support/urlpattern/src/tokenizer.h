#pragma once
// The pattern-string tokenizer: splits a pattern into groups, names, regular expressions,
// modifiers and characters. Positions are code point indices into the input.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/support/result.h>

namespace pelmo::urlpattern::detail {

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
  TokenType type;
  std::size_t index;  // code point index of the token in the input
  std::string value;  // UTF-8
};

// Strict tokenizing fails on the first malformed construct; lenient tokenizing turns it into
// an invalid-char token (used by the constructor string parser, which only looks for
// component boundaries).
enum class TokenizePolicy { Strict, Lenient };

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy);

}  // namespace pelmo::urlpattern::detail
