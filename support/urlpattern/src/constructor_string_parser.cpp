/*
 * Cuts a pattern string into its URL components with a state machine that walks the token list.
 * When the meaning of a stretch of text depends on what follows it, the machine scans ahead,
 * rewinds to componentStart_ and reads the same tokens again in the state it has now settled on.
 * Components are not rebuilt from tokens: each is a slice of input_ between the positions of two
 * tokens, so modifiers, groups and escapes stay as written. Moving to another state through
 * changeState stores the component just finished and fills in empty ones that were passed over.
 */
#include "constructor_string_parser.h"

#include <string>
#include <vector>

#include "canonicalize.h"
#include "code_points.h"
#include "component.h"
#include "tokenizer.h"

namespace pelmo::urlpattern::detail {

namespace {

enum class ParserState { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

class ConstructorStringParser {
 public:
  ConstructorStringParser(std::u32string input, std::vector<Token> tokens)
      : input_(std::move(input)), tokens_(std::move(tokens)) {}

  Result<UrlPatternInit> run() {
    while (tokenIndex_ < tokens_.size()) {
      // The handlers below may set this to 0. After a rewind or a state change the token under
      // tokenIndex_ has to be read again in the new state, so the step that ends the pass must not
      // move beyond it.
      tokenIncrement_ = 1;
      if (tokens_[tokenIndex_].type == TokenType::End) {
        if (state_ == ParserState::Init) {
          // No protocol terminator: a relative pattern, beginning with pathname, search or hash.
          rewind();
          if (isHashPrefix()) changeState(ParserState::Hash, 1);
          else if (isSearchPrefix()) changeState(ParserState::Search, 1);
          else changeState(ParserState::Pathname, 0);
          tokenIndex_ += tokenIncrement_;
          continue;
        }
        if (state_ == ParserState::Authority) {
          // No "@": there is no username or password.
          rewindAndSetState(ParserState::Hostname);
          tokenIndex_ += tokenIncrement_;
          continue;
        }
        changeState(ParserState::Done, 0);
        break;
      }
      if (isGroupOpen()) {
        // Component boundaries inside "{ ... }" are ignored.
        ++groupDepth_;
        tokenIndex_ += tokenIncrement_;
        continue;
      }
      if (groupDepth_ > 0) {
        // A closing brace goes on to the switch, where it matches none of the tests and is stepped
        // over like ordinary text.
        if (isGroupClose()) {
          --groupDepth_;
        } else {
          tokenIndex_ += tokenIncrement_;
          continue;
        }
      }
      switch (state_) {
        case ParserState::Init:
          // Until a ":" turns up the text may still be a relative pattern, so nothing is stored
          // yet. Once it is found, the same tokens are read again as the protocol.
          if (isProtocolSuffix()) rewindAndSetState(ParserState::Protocol);
          break;
        case ParserState::Protocol:
          if (isProtocolSuffix()) {
            // Has to run before changeState: it slices the protocol text between componentStart_
            // and the ":" under tokenIndex_, and changeState moves both. The result also decides
            // the next state when no slashes follow.
            if (Result<void> r = computeProtocolMatchesSpecialScheme(); !r) return fail(r.error());
            ParserState next = ParserState::Pathname;
            std::size_t skip = 1;
            if (nextIsAuthoritySlashes()) {
              next = ParserState::Authority;
              // Steps over ":", "/" and "/" together, so the authority begins at the first token
              // after them.
              skip = 3;
            } else if (protocolMatchesSpecialScheme_) {
              next = ParserState::Authority;
            }
            changeState(next, skip);
          }
          break;
        case ParserState::Authority:
          // In "user:pw@host" the ":" could equally start a port, so the authority is first
          // searched for "@" and only then read in detail, from its beginning.
          if (isIdentityTerminator()) rewindAndSetState(ParserState::Username);
          else if (isPathnameStart() || isSearchPrefix() || isHashPrefix()) rewindAndSetState(ParserState::Hostname);
          break;
        case ParserState::Username:
          if (isPasswordPrefix()) changeState(ParserState::Password, 1);
          else if (isIdentityTerminator()) changeState(ParserState::Hostname, 1);
          break;
        case ParserState::Password:
          if (isIdentityTerminator()) changeState(ParserState::Hostname, 1);
          break;
        case ParserState::Hostname:
          // A ":" inside brackets belongs to the address. In "[::1]:80" the depth is 1 for the
          // first two colons and back to 0 at the third, which therefore starts the port.
          if (isIpv6Open()) ++hostnameIpv6BracketDepth_;
          else if (isIpv6Close()) --hostnameIpv6BracketDepth_;
          else if (isPortPrefix() && hostnameIpv6BracketDepth_ == 0) changeState(ParserState::Port, 1);
          else if (isPathnameStart()) changeState(ParserState::Pathname, 0);
          else if (isSearchPrefix()) changeState(ParserState::Search, 1);
          else if (isHashPrefix()) changeState(ParserState::Hash, 1);
          break;
        case ParserState::Port:
          if (isPathnameStart()) changeState(ParserState::Pathname, 0);
          else if (isSearchPrefix()) changeState(ParserState::Search, 1);
          else if (isHashPrefix()) changeState(ParserState::Hash, 1);
          break;
        case ParserState::Pathname:
          if (isSearchPrefix()) changeState(ParserState::Search, 1);
          else if (isHashPrefix()) changeState(ParserState::Hash, 1);
          break;
        case ParserState::Search:
          if (isHashPrefix()) changeState(ParserState::Hash, 1);
          break;
        case ParserState::Hash:
        case ParserState::Done:
          break;
      }
      tokenIndex_ += tokenIncrement_;
    }
    // A pattern that names a host but no port means the default port.
    if (result_.hostname && !result_.port) result_.port = std::string();
    return std::move(result_);
  }

 private:
  // Init, Authority and Done yield null because they hold no component of their own; changeState
  // then stores nothing on leaving them.
  std::optional<std::string>* componentOf(ParserState state) {
    switch (state) {
      case ParserState::Protocol: return &result_.protocol;
      case ParserState::Username: return &result_.username;
      case ParserState::Password: return &result_.password;
      case ParserState::Hostname: return &result_.hostname;
      case ParserState::Port: return &result_.port;
      case ParserState::Pathname: return &result_.pathname;
      case ParserState::Search: return &result_.search;
      case ParserState::Hash: return &result_.hash;
      default: return nullptr;
    }
  }

  static bool in(ParserState state, std::initializer_list<ParserState> states) {
    for (ParserState s : states) {
      if (s == state) return true;
    }
    return false;
  }

  // Ends the current component at tokenIndex_ and starts the next one skip tokens later. A
  // delimiter that is skipped belongs to neither side; the "/" of a pathname is entered with skip
  // 0 because it is part of the pathname.
  void changeState(ParserState newState, std::size_t skip) {
    using S = ParserState;
    if (std::optional<std::string>* component = componentOf(state_)) *component = makeComponentString();
    if (state_ != S::Init && newState != S::Done) {
      if (in(state_, {S::Protocol, S::Authority, S::Username, S::Password}) &&
          in(newState, {S::Port, S::Pathname, S::Search, S::Hash}) && !result_.hostname) {
        result_.hostname = std::string();
      }
      if (in(state_, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port}) &&
          in(newState, {S::Search, S::Hash}) && !result_.pathname) {
        result_.pathname = protocolMatchesSpecialScheme_ ? "/" : "";
      }
      if (in(state_, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port, S::Pathname}) &&
          newState == S::Hash && !result_.search) {
        result_.search = std::string();
      }
    }
    state_ = newState;
    tokenIndex_ += skip;
    componentStart_ = tokenIndex_;
    tokenIncrement_ = 0;
  }

  void rewind() {
    tokenIndex_ = componentStart_;
    tokenIncrement_ = 0;
  }
  void rewindAndSetState(ParserState state) {
    rewind();
    state_ = state;
  }

  // The last token stands in for positions beyond the list, which lets nextIsAuthoritySlashes look
  // two tokens ahead near the end. The list must hold at least one token.
  const Token& safeToken(std::size_t index) const {
    if (index < tokens_.size()) return tokens_[index];
    return tokens_.back();
  }

  // The type test matters as much as the value: a delimiter counts when it is a plain, escaped or
  // invalid character, but not when a name, regexp or modifier token happens to have the same
  // text.
  bool isNonSpecialPatternChar(std::size_t index, std::string_view value) const {
    const Token& token = safeToken(index);
    if (token.value != value) return false;
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }

  bool isProtocolSuffix() const { return isNonSpecialPatternChar(tokenIndex_, ":"); }
  bool nextIsAuthoritySlashes() const {
    return isNonSpecialPatternChar(tokenIndex_ + 1, "/") && isNonSpecialPatternChar(tokenIndex_ + 2, "/");
  }
  bool isIdentityTerminator() const { return isNonSpecialPatternChar(tokenIndex_, "@"); }
  bool isPasswordPrefix() const { return isNonSpecialPatternChar(tokenIndex_, ":"); }
  bool isPortPrefix() const { return isNonSpecialPatternChar(tokenIndex_, ":"); }
  bool isPathnameStart() const { return isNonSpecialPatternChar(tokenIndex_, "/"); }
  // In "/a?q" the "?" follows a plain character and starts the search; in "/:id?" it follows a
  // name and stays in the pathname. Writing it as an escaped character makes the first test accept
  // it after a name as well.
  bool isSearchPrefix() const {
    if (isNonSpecialPatternChar(tokenIndex_, "?")) return true;
    if (tokens_[tokenIndex_].value != "?") return false;
    if (tokenIndex_ == 0) return true;
    // A "?" after a name, regexp, group or wildcard is its modifier, not the search prefix.
    const TokenType previous = safeToken(tokenIndex_ - 1).type;
    return previous != TokenType::Name && previous != TokenType::Regexp && previous != TokenType::Close &&
           previous != TokenType::Asterisk;
  }
  bool isHashPrefix() const { return isNonSpecialPatternChar(tokenIndex_, "#"); }
  bool isGroupOpen() const { return tokens_[tokenIndex_].type == TokenType::Open; }
  bool isGroupClose() const { return tokens_[tokenIndex_].type == TokenType::Close; }
  bool isIpv6Open() const { return isNonSpecialPatternChar(tokenIndex_, "["); }
  bool isIpv6Close() const { return isNonSpecialPatternChar(tokenIndex_, "]"); }

  // The token under tokenIndex_ is the first one left out. Token positions count code points,
  // which is why the slice is taken from the UTF-32 input and encoded afterwards.
  std::string makeComponentString() const {
    const std::size_t end = tokens_[tokenIndex_].index;
    const std::size_t start = safeToken(componentStart_).index;
    return encodeUtf8(std::u32string_view(input_).substr(start, end - start));
  }

  // The protocol may itself be a pattern, such as "http{s}?", so it is compiled and tested rather
  // than compared as text. A protocol that does not compile ends the whole parse with its error.
  Result<void> computeProtocolMatchesSpecialScheme() {
    Result<CompiledComponent> protocol =
        compileComponent(makeComponentString(), canonicalizeProtocol, PatternOptions::defaults(), "protocol");
    if (!protocol) return fail(protocol.error());
    if (protocolComponentMatchesSpecialScheme(*protocol)) protocolMatchesSpecialScheme_ = true;
    return {};
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t componentStart_ = 0;
  std::size_t tokenIndex_ = 0;
  std::size_t tokenIncrement_ = 1;
  std::size_t groupDepth_ = 0;
  long hostnameIpv6BracketDepth_ = 0;
  bool protocolMatchesSpecialScheme_ = false;
  ParserState state_ = ParserState::Init;
};

}  // namespace

// The code points are moved in only after tokenizing has read them, and they must go along with
// the tokens because the parser slices components out of them.
Result<UrlPatternInit> parseConstructorString(std::string_view input) {
  std::u32string codePoints = decodeUtf8(input);
  Result<std::vector<Token>> tokens = tokenize(codePoints, TokenizePolicy::Lenient);
  if (!tokens) return fail(tokens.error());
  return ConstructorStringParser(std::move(codePoints), std::move(tokens).value()).run();
}

}  // namespace pelmo::urlpattern::detail
