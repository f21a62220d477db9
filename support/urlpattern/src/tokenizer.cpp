/*
 * Splits a pattern string into tokens in a single left-to-right pass, with one code point of
 * lookahead where a construct needs it. The loop in run() emits single-character tokens itself and
 * hands ":" and "(" to helpers that consume the whole name or group. The passes share index_, the
 * start of the token being built, nextIndex_, the read position, and codePoint_, the last value
 * read. Adding a token moves index_ past it, which is what makes the loop advance. Malformed
 * constructs go through one error path, where the policy decides between stopping and emitting an
 * invalid-char token.
 */
#include "tokenizer.h"

#include "code_points.h"

namespace pelmo::urlpattern::detail {

namespace {

// Meant for one run: the finished tokens are moved out and index_ is not reset. The input is held
// as a view, so its storage must outlive the run, while the tokens own their UTF-8 text.
class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run() {
    while (index_ < input_.size()) {
      seekAndGetNextCodePoint(index_);
      if (codePoint_ == U'*') {
        addTokenWithDefaultPositionAndLength(TokenType::Asterisk);
        continue;
      }
      if (codePoint_ == U'+' || codePoint_ == U'?') {
        addTokenWithDefaultPositionAndLength(TokenType::OtherModifier);
        continue;
      }
      if (codePoint_ == U'\\') {
        // A trailing backslash has nothing to escape, and reading on would index past the end of
        // the input.
        if (index_ == input_.size() - 1) {
          if (!tokenizingError(nextIndex_, index_, "a pattern may not end with \"\\\"")) return fail(error_);
          continue;
        }
        // The value starts after the backslash, but the token's index stays on the backslash. For
        // "\*" at position 0 the value is "*", the index is 0 and scanning resumes at 2.
        const std::size_t escapedIndex = nextIndex_;
        getNextCodePoint();
        addToken(TokenType::EscapedChar, nextIndex_, escapedIndex, nextIndex_ - escapedIndex);
        continue;
      }
      if (codePoint_ == U'{') {
        addTokenWithDefaultPositionAndLength(TokenType::Open);
        continue;
      }
      if (codePoint_ == U'}') {
        addTokenWithDefaultPositionAndLength(TokenType::Close);
        continue;
      }
      if (codePoint_ == U':') {
        if (!tokenizeName()) return fail(error_);
        continue;
      }
      if (codePoint_ == U'(') {
        if (!tokenizeRegexp()) return fail(error_);
        continue;
      }
      addTokenWithDefaultPositionAndLength(TokenType::Char);
    }
    // The end marker has an empty value and an index equal to the input length, so even an empty
    // input yields one token.
    addToken(TokenType::End, index_, index_, 0);
    return std::move(tokens_);
  }

 private:
  // Reads ahead while the code points are valid in a name, with a separate rule for the first one.
  // For ":id/x" the name starts at 1 and stops at 3, giving the value "id" with index 0. Returns
  // false only when the error path stops the run.
  bool tokenizeName() {
    std::size_t namePosition = nextIndex_;
    const std::size_t nameStart = namePosition;
    while (namePosition < input_.size()) {
      seekAndGetNextCodePoint(namePosition);
      if (!isValidNameCodePoint(codePoint_, namePosition == nameStart)) break;
      namePosition = nextIndex_;
    }
    if (namePosition <= nameStart) return tokenizingError(nameStart, index_, "missing parameter name");
    addToken(TokenType::Name, namePosition, nameStart, namePosition - nameStart);
    return true;
  }

  // Scans to the parenthesis that balances the opening one, counting depth from 1. The body
  // "(a|b)c" starts at 1, and the ")" at 4 brings depth to 0, so the position becomes 5 and the
  // length 5 - 1 - 1 = 3, which is "a|b".
  bool tokenizeRegexp() {
    std::size_t depth = 1;
    std::size_t regexpPosition = nextIndex_;
    const std::size_t regexpStart = regexpPosition;
    const char* problem = nullptr;
    while (regexpPosition < input_.size()) {
      seekAndGetNextCodePoint(regexpPosition);
      if (codePoint_ > 0x7F) {
        problem = "a regular expression group may contain only ASCII characters";
        break;
      }
      if (regexpPosition == regexpStart && codePoint_ == U'?') {
        problem = "a regular expression group may not start with \"?\"";
        break;
      }
      if (codePoint_ == U'\\') {
        if (regexpPosition == input_.size() - 1) {
          problem = "unterminated regular expression group";
          break;
        }
        // The escaped character is consumed here so that "\(" and "\)" do not change the depth.
        getNextCodePoint();
        if (codePoint_ > 0x7F) {
          problem = "a regular expression group may contain only ASCII characters";
          break;
        }
        regexpPosition = nextIndex_;
        continue;
      }
      if (codePoint_ == U')') {
        --depth;
        if (depth == 0) {
          regexpPosition = nextIndex_;
          break;
        }
      } else if (codePoint_ == U'(') {
        ++depth;
        if (regexpPosition == input_.size() - 1) {
          problem = "unterminated regular expression group";
          break;
        }
        // Peeks at the character after a nested "(": forms such as "(?:" pass, a plain capturing
        // group does not. The read position is then restored so the "?" is scanned in its turn.
        const std::size_t temporaryPosition = nextIndex_;
        getNextCodePoint();
        if (codePoint_ != U'?') {
          problem = "capturing groups are not allowed inside a regular expression group";
          break;
        }
        nextIndex_ = temporaryPosition;
      }
      regexpPosition = nextIndex_;
    }
    if (problem) return tokenizingError(regexpStart, index_, problem);
    if (depth != 0) return tokenizingError(regexpStart, index_, "unterminated regular expression group");
    const std::size_t regexpLength = regexpPosition - regexpStart - 1;
    if (regexpLength == 0) return tokenizingError(regexpStart, index_, "empty regular expression group");
    addToken(TokenType::Regexp, regexpPosition, regexpStart, regexpLength);
    return true;
  }

  // Returns false under the strict policy, which makes run() fail with error_. Otherwise the text
  // between the two positions becomes an invalid-char token and scanning goes on; for a bad group
  // that is just the "(", so its contents are tokenized again as ordinary pattern text.
  bool tokenizingError(std::size_t nextPosition, std::size_t valuePosition, const char* what) {
    if (policy_ == TokenizePolicy::Strict) {
      error_ = "invalid pattern: " + std::string(what) + " at position " + std::to_string(valuePosition);
      return false;
    }
    addToken(TokenType::InvalidChar, nextPosition, valuePosition, nextPosition - valuePosition);
    return true;
  }

  void getNextCodePoint() {
    codePoint_ = input_[nextIndex_];
    ++nextIndex_;
  }
  void seekAndGetNextCodePoint(std::size_t index) {
    nextIndex_ = index;
    getNextCodePoint();
  }

  // The token is stamped with index_ before index_ moves, so its index marks where the construct
  // begins even when the value starts later.
  void addToken(TokenType type, std::size_t nextPosition, std::size_t valuePosition, std::size_t valueLength) {
    tokens_.push_back(Token{type, index_, encodeUtf8(input_.substr(valuePosition, valueLength))});
    index_ = nextPosition;
  }
  void addTokenWithDefaultPositionAndLength(TokenType type) {
    addToken(type, nextIndex_, index_, nextIndex_ - index_);
  }

  std::u32string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t nextIndex_ = 0;
  char32_t codePoint_ = 0;
  std::string error_;
};

}  // namespace

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace pelmo::urlpattern::detail
