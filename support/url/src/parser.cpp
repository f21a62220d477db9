// The basic URL parser's state machine. It works on UTF-8 bytes: every state that keeps
// non-ASCII code points percent-encodes them byte by byte, which is what encoding the code
// point would give.
#include <algorithm>
#include <array>

#include "internal.h"

#include <pelmo/support/utf8.h>

namespace pelmo::url {

namespace {

// Other covers every scheme that is not special. File counts as special but has no default port.
enum class SchemeKind { Other, Ftp, File, Http, Https, Ws, Wss };

// Switching on the length first means at most two candidate names are compared. The match is
// case-sensitive, so callers must pass a lowercased scheme; the scheme state lowercases letters as
// it buffers them.
SchemeKind schemeKind(std::string_view s) {
  // Compares s.size() characters without checking where name ends, so each case below must pass a
  // name of exactly that length.
  auto is = [s](const char* name) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] != name[i]) return false;
    }
    return true;
  };
  switch (s.size()) {
    case 2: return is("ws") ? SchemeKind::Ws : SchemeKind::Other;
    case 3: return is("ftp") ? SchemeKind::Ftp : is("wss") ? SchemeKind::Wss : SchemeKind::Other;
    case 4: return is("http") ? SchemeKind::Http : is("file") ? SchemeKind::File : SchemeKind::Other;
    case 5: return is("https") ? SchemeKind::Https : SchemeKind::Other;
    default: return SchemeKind::Other;
  }
}

}  // namespace

bool isSpecialScheme(std::string_view scheme) { return schemeKind(scheme) != SchemeKind::Other; }

std::optional<std::uint16_t> defaultPort(std::string_view scheme) {
  switch (schemeKind(scheme)) {
    case SchemeKind::Ftp: return 21;
    case SchemeKind::Http: case SchemeKind::Ws: return 80;
    case SchemeKind::Https: case SchemeKind::Wss: return 443;
    case SchemeKind::File: case SchemeKind::Other: break;
  }
  return std::nullopt;
}

bool UrlRecord::isSpecial() const { return isSpecialScheme(scheme); }

// Rebuilds the URL text from the record's parts as stored, with no further escaping, so the fields
// must already hold their encoded form.
std::string UrlRecord::serialize(bool excludeFragment) const {
  std::string out = scheme;
  out.push_back(':');
  if (host) {
    out.append("//");
    if (includesCredentials()) {
      out.append(username);
      // An empty password also drops its colon, so a record with username "u" and no password
      // gives "u@".
      if (!password.empty()) {
        out.push_back(':');
        out.append(password);
      }
      out.push_back('@');
    }
    out.append(*host);
    if (port) {
      out.push_back(':');
      out.append(std::to_string(*port));
    }
  } else if (!opaquePath && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path such as "//x" would put "//" right after the scheme, and parsing the
    // result would take x for a host. The extra "/." keeps it a path: scheme "a" with path "//x"
    // gives "a:/.//x".
    out.append("/.");
  }
  out.append(path);
  // Tests for presence, not content: a query that is present but empty still writes its "?", which
  // keeps it distinct from no query. The fragment works the same way.
  if (query) {
    out.push_back('?');
    out.append(*query);
  }
  if (!excludeFragment && fragment) {
    out.push_back('#');
    out.append(*fragment);
  }
  return out;
}

namespace detail {

// The views borrow the record's strings, so the record must outlive the view and stay unmodified
// while it is in use. The fragment is left out because a relative URL never inherits it.
RecordView viewOf(const UrlRecord& record) {
  RecordView view;
  view.scheme = record.scheme;
  view.username = record.username;
  view.password = record.password;
  view.hasHost = record.host.has_value();
  if (record.host) view.host = *record.host;
  view.port = record.port;
  view.path = record.path;
  view.opaquePath = record.opaquePath;
  view.hasQuery = record.query.has_value();
  if (record.query) view.query = *record.query;
  return view;
}

// The result may point into either argument, so both must stay alive and unchanged while it is
// used. Input that needs no change is returned without a copy.
std::string_view cleanInput(std::string_view input, bool trim, std::string& scratch) {
  if (trim) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  }
  bool hasTabOrNewline = false;
  bool ascii = true;
  for (char c : input) {
    const auto b = static_cast<unsigned char>(c);
    // Printable ASCII needs no further look. What remains is either a control byte, of which three
    // get removed, or a non-ASCII byte, which calls for the UTF-8 check.
    if (b >= 0x20 && b < 0x80) continue;
    hasTabOrNewline |= b == '\t' || b == '\n' || b == '\r';
    ascii &= b < 0x80;
  }
  const bool valid = ascii || utf8::isValid(input);
  if (!hasTabOrNewline && valid) return input;
  // Stripping comes before the replacement of invalid UTF-8, so bytes that a removed tab or
  // newline had separated are judged as neighbours. Valid input goes straight into scratch, since
  // taking out ASCII bytes cannot break a UTF-8 sequence.
  std::string stripped;
  std::string& target = valid ? scratch : stripped;
  target.clear();
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') target.push_back(c);
  }
  if (!valid) {
    scratch.clear();
    utf8::appendReplacingInvalid(scratch, stripped);
  }
  return scratch;
}

namespace {

// Lies outside the range 0 to 255 that at() returns for real bytes, so no input byte can be
// mistaken for the end.
constexpr int kEof = -1;

// Delimiter classes of ASCII bytes, so the states that take runs of text test one table entry
// per byte.
enum : std::uint8_t {
  kSlash = 1 << 0,
  kBackslash = 1 << 1,
  kQuestion = 1 << 2,
  kHash = 1 << 3,
  kAt = 1 << 4,
  kColon = 1 << 5,
  kBracket = 1 << 6,
  // This eighth class uses the last bit of std::uint8_t; another one would need a wider type in
  // the table, runEnd and slashes().
  kSpace = 1 << 7,
};

// Both brackets share one class, so a state that stops at a bracket must look at the byte to tell
// which it is. Bytes left at zero, including all non-ASCII ones, never end a run.
constexpr std::array<std::uint8_t, 256> kDelimiters = [] {
  std::array<std::uint8_t, 256> table{};
  table['/'] = kSlash;
  table['\\'] = kBackslash;
  table['?'] = kQuestion;
  table['#'] = kHash;
  table['@'] = kAt;
  table[':'] = kColon;
  table['['] = kBracket;
  table[']'] = kBracket;
  table[' '] = kSpace;
  return table;
}();

// Accepts "C|" as well as "C:"; endSegment later rewrites the bar to a colon.
bool isWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && isAsciiAlpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The letter pair must be a whole segment: "C:" and "C:/x" match, but "C:x" does not.
bool startsWithWindowsDriveLetter(std::string_view s) {
  if (s.size() < 2 || !isWindowsDriveLetter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Also accepts the percent-encoded dot, "%2e" or "%2E"; the | 0x20 folds the case of the last
// digit.
bool isSingleDot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

// The length selects the possible spellings: 2 is "..", 4 is ".%2e" or "%2e.", and 6 is "%2e%2e",
// with either case of the e.
bool isDoubleDot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && isSingleDot(s.substr(1))) || (s[3] == '.' && isSingleDot(s.substr(0, 3)));
    case 6:
      return isSingleDot(s.substr(0, 3)) && isSingleDot(s.substr(3));
    default:
      return false;
  }
}

// The first segment of a serialised path list ("/C:/x" gives "C:"), or nullopt when empty.
std::optional<std::string_view> firstSegment(std::string_view path) {
  if (path.empty()) return std::nullopt;
  // The search starts at 1 to skip the slash that opens the path. A path of "/" gives an empty
  // segment, not nullopt.
  const auto next = path.find('/', 1);
  return path.substr(1, next == std::string_view::npos ? std::string_view::npos : next - 1);
}

bool isNormalizedDriveLetterPath(std::string_view path) {
  return path.size() == 3 && path[0] == '/' && isAsciiAlpha(path[1]) && path[2] == ':';
}

// Drops the last segment along with its slash: "/a/b" becomes "/a", and "/a" becomes empty. An
// empty path stays empty.
void shortenPath(UrlRecord& url) {
  // A file path that consists of just a drive, such as "/C:", is kept, so ".." cannot climb above
  // the drive.
  if (isNormalizedDriveLetterPath(url.path) && url.scheme == "file") return;
  const auto slash = url.path.rfind('/');
  if (slash != std::string::npos) url.path.resize(slash);
}

// Holds the state of one parse and writes results directly into url_. The buffer, flags and
// pointer are not reset by run(), so use a new object for each input. The input, base and record
// are borrowed.
class Parser {
 public:
  Parser(std::string_view input, const RecordView* base, UrlRecord& url, std::optional<State> override)
      : input_(input), base_(base), url_(url), override_(override),
        state_(override.value_or(State::SchemeStart)) {}

  const char* run();

 private:
  // Any index outside the input gives kEof, so states can look ahead with pointer_ + 1 without a
  // bounds check. The cast keeps non-ASCII bytes positive.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < size_ ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)]) : kEof;
  }
  // The end of the run of bytes from `from` that are in no class of `mask`.
  std::ptrdiff_t runEnd(std::ptrdiff_t from, std::uint8_t mask) const {
    // Bytes are read as unsigned because a negative char would index before the table.
    const auto* bytes = reinterpret_cast<const unsigned char*>(input_.data());
    while (from < size_ && !(kDelimiters[bytes[from]] & mask)) ++from;
    return from;
  }
  // The backslash acts as a path separator for special schemes only; in others it is ordinary
  // text.
  std::uint8_t slashes() const { return special_ ? kSlash | kBackslash : kSlash; }
  std::string_view rest() const { return input_.substr(static_cast<std::size_t>(std::min(pointer_, size_))); }
  void copyHost(const RecordView& base) {
    if (base.hasHost) {
      url_.host.emplace(base.host);
    } else {
      url_.host.reset();
    }
  }
  bool special() const { return special_; }
  // special_ and file_ are cached from the scheme, so any change of url_.scheme during a parse
  // must go through here.
  void setScheme(std::string_view scheme) {
    url_.scheme.assign(scheme);
    special_ = isSpecialScheme(url_.scheme);
    file_ = url_.scheme == "file";
  }
  void copyAuthority(const RecordView& base) {
    url_.username.assign(base.username);
    url_.password.assign(base.password);
    copyHost(base);
    url_.port = base.port;
  }
  void copyQuery(const RecordView& base) {
    if (base.hasQuery) {
      url_.query.emplace(base.query);
    } else {
      url_.query.reset();
    }
  }
  // Replaces any query copied from the base with an empty one, so a lone "?" yields a present but
  // empty query.
  void startQuery() {
    url_.query.emplace();
    state_ = State::Query;
  }
  void startFragment() {
    url_.fragment.emplace();
    state_ = State::Fragment;
  }
  const char* setHostFromBuffer() {
    // Kept between calls so that its storage is reused. The host is parsed here first, which
    // leaves url_.host untouched when parseHost fails.
    thread_local std::string host;
    if (const char* error = parseHost(buffer_, !special(), host)) return error;
    if (url_.host) {
      url_.host->assign(host);
    } else {
      url_.host.emplace(host);
    }
    return nullptr;
  }
  // Ends the path segment being written at the end of url_.path (started at segmentStart_).
  void endSegment(int c);

  std::string_view input_;
  const RecordView* base_;
  UrlRecord& url_;
  std::optional<State> override_;
  State state_;
  bool special_ = false;
  bool file_ = false;
  std::string buffer_;
  // Set once an "@" has been consumed; from then on an empty host is an error, and a further "@"
  // belongs to the credentials.
  bool atSignSeen_ = false;
  // While set, a colon is part of the host instead of the start of a port.
  bool insideBrackets_ = false;
  bool passwordTokenSeen_ = false;
  // Signed because states step it back before the loop's increment, and it may pass through -1.
  std::ptrdiff_t pointer_ = 0;
  // Its initialiser reads input_, so it must be declared after that member.
  std::ptrdiff_t size_ = static_cast<std::ptrdiff_t>(input_.size());
  // Index in url_.path of the slash that opens the current segment, or npos when no segment is
  // open.
  std::size_t segmentStart_ = std::string::npos;
};

void Parser::endSegment(int c) {
  // A delimiter with no text before it still ends a segment, an empty one, so "/a//b" keeps both
  // slashes.
  if (segmentStart_ == std::string::npos) {
    segmentStart_ = url_.path.size();
    url_.path.push_back('/');
  }
  const std::string_view segment = std::string_view(url_.path).substr(segmentStart_ + 1);
  // After a slash another segment follows and brings its own "/". At the end of the path nothing
  // follows, so a dot segment must leave a trailing slash itself: "/a/b/.." becomes "/a/", while
  // "/a/b/../c" becomes "/a/c".
  const bool slash = c == '/' || (special() && c == '\\');
  if (isDoubleDot(segment)) {
    url_.path.resize(segmentStart_);
    shortenPath(url_);
    if (!slash) url_.path.push_back('/');
  } else if (isSingleDot(segment)) {
    url_.path.resize(segmentStart_);
    if (!slash) url_.path.push_back('/');
  } else if (file_ && segmentStart_ == 0 && isWindowsDriveLetter(segment)) {
    // Only the first segment of a file path counts as a drive. With the slash at 0 and the letter
    // at 1, index 2 is the ":" or "|" to normalise.
    url_.path[segmentStart_ + 2] = ':';
  }
  segmentStart_ = std::string::npos;
}

// Each turn handles one byte, or a whole run, in the current state. The loop always increments
// pointer_, so a state that hands its byte to the next state decrements it first, and one that
// consumed a run leaves it on the run's last byte. Returns nullptr on success or the error text;
// fields written before an error stay written.
const char* Parser::run() {
  special_ = isSpecialScheme(url_.scheme);
  file_ = url_.scheme == "file";
  for (;; ++pointer_) {
    const int c = at(pointer_);
    switch (state_) {
      case State::SchemeStart:
        if (isAsciiAlpha(c)) {
          buffer_.push_back(asciiLower(static_cast<char>(c)));
          state_ = State::Scheme;
        } else if (!override_) {
          state_ = State::NoScheme;
          --pointer_;
        } else {
          return kInvalidScheme;
        }
        break;

      case State::Scheme:
        if (isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
          std::ptrdiff_t end = pointer_;
          for (int d = c; isAsciiAlpha(d) || isAsciiDigit(d) || d == '+' || d == '-' || d == '.'; d = at(++end)) {
            buffer_.push_back(asciiLower(static_cast<char>(d)));
          }
          pointer_ = end - 1;
        } else if (c == ':') {
          if (override_) {
            const bool bufferSpecial = isSpecialScheme(buffer_);
            // Under an override, a scheme change that is not allowed is ignored and reported as
            // success: switching between special and non-special, moving to "file" with
            // credentials or a port, or leaving "file" with an empty host.
            if (special() != bufferSpecial) return nullptr;
            if ((url_.includesCredentials() || url_.port) && buffer_ == "file") return nullptr;
            if (url_.scheme == "file" && url_.host && url_.host->empty()) return nullptr;
          }
          setScheme(buffer_);
          if (override_) {
            // A port that was explicit may be the default of the new scheme: "https" with port 80
            // changed to "http" loses its port.
            if (url_.port && url_.port == defaultPort(url_.scheme)) url_.port.reset();
            return nullptr;
          }
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::File;
          } else if (special() && base_ && base_->scheme == url_.scheme) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (at(pointer_ + 1) == '/') {
            state_ = State::PathOrAuthority;
            ++pointer_;
          } else {
            url_.path.clear();
            url_.opaquePath = true;
            state_ = State::OpaquePath;
          }
        } else if (!override_) {
          buffer_.clear();
          state_ = State::NoScheme;
          // What was read was no scheme, so parsing restarts from the first byte; the loop's
          // increment turns -1 into 0.
          pointer_ = -1;
        } else {
          return kInvalidScheme;
        }
        break;

      case State::NoScheme:
        if (!base_) return kRelativeWithoutBase;
        // A base with an opaque path has no segments to resolve against, so a fragment is the one
        // reference it accepts.
        if (base_->opaquePath && c != '#') return kMissingScheme;
        if (base_->opaquePath) {
          setScheme(base_->scheme);
          url_.path.assign(base_->path);
          url_.opaquePath = true;
          copyQuery(*base_);
          startFragment();
        } else {
          state_ = base_->scheme != "file" ? State::Relative : State::File;
          --pointer_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(pointer_ + 1) == '/') {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::Relative;
          --pointer_;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        break;

      case State::Relative:
        setScheme(base_->scheme);
        if (c == '/' || (special() && c == '\\')) {
          state_ = State::RelativeSlash;
        } else {
          // The base's parts are copied first and then trimmed by what follows. With a base path
          // "/a/b" and query "q", empty input keeps both, "?x" replaces the query, and "c" drops
          // the query and the last segment, giving "/a/c".
          copyAuthority(*base_);
          url_.path.assign(base_->path);
          copyQuery(*base_);
          if (c == '?') {
            startQuery();
          } else if (c == '#') {
            startFragment();
          } else if (c != kEof) {
            url_.query.reset();
            shortenPath(url_);
            state_ = State::Path;
            --pointer_;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
        } else {
          copyAuthority(*base_);
          state_ = State::Path;
          --pointer_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(pointer_ + 1) == '/') {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          --pointer_;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --pointer_;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier "@" turned out to be part of the credentials, so it is put back in encoded
          // form. For "a@b@c", the second "@" finds "b" in the buffer and makes it "%40b" before
          // it is added to the username.
          if (atSignSeen_) buffer_.insert(0, "%40");
          atSignSeen_ = true;
          for (std::size_t i = 0; i < buffer_.size(); ++i) {
            const char b = buffer_[i];
            // The first colon separates username from password; later ones fall through and become
            // password text. The flag outlasts this loop, so text after a further "@" continues
            // the same field.
            if (b == ':' && !passwordTokenSeen_) {
              passwordTokenSeen_ = true;
              continue;
            }
            std::string& target = passwordTokenSeen_ ? url_.password : url_.username;
            if (inEncodeSet(static_cast<unsigned char>(b), EncodeSet::Userinfo)) {
              appendPercentEncodedByte(target, static_cast<unsigned char>(b));
            } else {
              target.push_back(b);
            }
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (atSignSeen_ && buffer_.empty()) return kEmptyHost;
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          const std::ptrdiff_t end = runEnd(pointer_ + 1, slashes() | kQuestion | kHash | kAt);
          buffer_.append(input_.data() + pointer_, static_cast<std::size_t>(end - pointer_));
          pointer_ = end - 1;
        }
        break;

      case State::Host:
      case State::Hostname:
        if (override_ && url_.scheme == "file") {
          --pointer_;
          state_ = State::FileHost;
        } else if (c == ':' && !insideBrackets_) {
          if (buffer_.empty()) return kEmptyHost;
          if (override_ == State::Hostname) return kInvalidHostChar;
          if (const char* error = setHostFromBuffer()) return error;
          buffer_.clear();
          state_ = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --pointer_;
          if (special() && buffer_.empty()) return kEmptyHost;
          // A non-special URL may have an empty host, but not while it keeps a username, password
          // or port.
          if (override_ && buffer_.empty() && (url_.includesCredentials() || url_.port)) return kEmptyHost;
          if (const char* error = setHostFromBuffer()) return error;
          buffer_.clear();
          state_ = State::PathStart;
          if (override_) return nullptr;
        } else {
          const std::uint8_t stop = slashes() | kQuestion | kHash | kColon | kBracket;
          std::ptrdiff_t end = pointer_;
          // Takes the host in one run, stepping over brackets and over colons inside them. In
          // "[::1]:80" the run ends at the colon after "]", which leaves 80 to the port state.
          while ((end = runEnd(end, stop)) < size_) {
            const char d = input_[static_cast<std::size_t>(end)];
            if (d == '[') {
              insideBrackets_ = true;
            } else if (d == ']') {
              insideBrackets_ = false;
            } else if (d != ':' || !insideBrackets_) {
              break;  // a delimiter, or the port's ":"
            }
            ++end;
          }
          buffer_.append(input_.data() + pointer_, static_cast<std::size_t>(end - pointer_));
          pointer_ = end - 1;
        }
        break;

      case State::Port:
        if (isAsciiDigit(c)) {
          // Digits are collected without a length limit; the range check comes when the port ends.
          buffer_.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') || override_) {
          // An empty port is accepted and leaves url_.port as it is. Under an override any
          // non-digit ends the number, so "8080x" sets 8080.
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after every digit, so the value never exceeds 655359 and cannot overflow,
              // however long the input. Leading zeros do no harm.
              if (port > 65535) return kPortOutOfRange;
            }
            if (defaultPort(url_.scheme) == port) {
              url_.port.reset();
            } else {
              url_.port = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          if (override_) return nullptr;
          state_ = State::PathStart;
          --pointer_;
        } else {
          return kInvalidPort;
        }
        break;

      case State::File:
        setScheme("file");
        // A file URL has an empty host, not a missing one, which is why it serialises with "//".
        url_.host.emplace();
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else if (base_ && base_->scheme == "file") {
          copyHost(*base_);
          url_.path.assign(base_->path);
          copyQuery(*base_);
          if (c == '?') {
            startQuery();
          } else if (c == '#') {
            startFragment();
          } else if (c != kEof) {
            url_.query.reset();
            // A reference that names its own drive replaces the whole base path instead of being
            // resolved against it.
            if (!startsWithWindowsDriveLetter(rest())) {
              shortenPath(url_);
            } else {
              url_.path.clear();
            }
            state_ = State::Path;
            --pointer_;
          }
        } else {
          state_ = State::Path;
          --pointer_;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ && base_->scheme == "file") {
            copyHost(*base_);
            const auto first = firstSegment(base_->path);
            if (!startsWithWindowsDriveLetter(rest()) && first &&
                first->size() == 2 && isAsciiAlpha((*first)[0]) && (*first)[1] == ':') {
              url_.path.push_back('/');
              url_.path.append(*first);
            }
          }
          state_ = State::Path;
          --pointer_;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (!override_ && isWindowsDriveLetter(buffer_)) {
            // The buffer is the path's first segment.
            segmentStart_ = url_.path.size();
            url_.path.push_back('/');
            url_.path.append(buffer_);
            buffer_.clear();
            state_ = State::Path;
          } else if (buffer_.empty()) {
            url_.host.emplace();
            if (override_) return nullptr;
            state_ = State::PathStart;
          } else {
            if (const char* error = setHostFromBuffer()) return error;
            // For file URLs "localhost" means the same as no host name, so both are stored as an
            // empty host.
            if (*url_.host == "localhost") url_.host->clear();
            if (override_) return nullptr;
            buffer_.clear();
            state_ = State::PathStart;
          }
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (!override_ && c == '?') {
          startQuery();
        } else if (!override_ && c == '#') {
          startFragment();
        } else if (c != kEof) {
          state_ = State::Path;
          if (c != '/') --pointer_;
        } else if (override_ && !url_.host) {
          url_.path.push_back('/');
        }
        break;

      case State::Path:
        // Under an override "?" and "#" do not end the path but are encoded into it. Segments are
        // appended to url_.path, so a caller that wants to replace the path must empty it first.
        if (c == kEof || c == '/' || (special() && c == '\\') || (!override_ && (c == '?' || c == '#'))) {
          endSegment(c);
          if (c == '?') {
            startQuery();
          } else if (c == '#') {
            startFragment();
          }
        } else {
          if (segmentStart_ == std::string::npos) {
            segmentStart_ = url_.path.size();
            url_.path.push_back('/');
          }
          // The run stops at the next delimiter, so text is encoded straight into the path and a
          // segment is examined once, when it ends.
          const std::ptrdiff_t end = runEnd(pointer_, override_ ? slashes() : slashes() | kQuestion | kHash);
          appendPercentEncoded(url_.path, input_.substr(static_cast<std::size_t>(pointer_),
                                                        static_cast<std::size_t>(end - pointer_)),
                               EncodeSet::Path);
          pointer_ = end - 1;
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          startQuery();
        } else if (c == '#') {
          startFragment();
        } else if (c == ' ') {
          const int next = at(pointer_ + 1);
          // A space right before "?" or "#" is encoded so that it does not become a trailing space
          // of the path if the query and fragment are later removed. Other spaces stay literal.
          url_.path.append(next == '?' || next == '#' ? "%20" : " ");
        } else if (c != kEof) {
          const std::ptrdiff_t end = runEnd(pointer_, kQuestion | kHash | kSpace);
          appendPercentEncoded(url_.path, input_.substr(static_cast<std::size_t>(pointer_),
                                                        static_cast<std::size_t>(end - pointer_)),
                               EncodeSet::C0Control);
          pointer_ = end - 1;
        }
        break;

      case State::Query:
        // With an override of Query the state is entered without startQuery, so url_.query must
        // already hold a value. The same goes for url_.fragment in the fragment state.
        if ((!override_ && c == '#') || c == kEof) {
          if (c == '#') startFragment();
        } else {
          const std::string_view rest = input_.substr(static_cast<std::size_t>(pointer_));
          const std::size_t length = override_ ? rest.size() : std::min(rest.find('#'), rest.size());
          appendPercentEncoded(*url_.query, rest.substr(0, length),
                               special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          pointer_ += static_cast<std::ptrdiff_t>(length) - 1;
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          appendPercentEncoded(*url_.fragment, input_.substr(static_cast<std::size_t>(pointer_)),
                               EncodeSet::Fragment);
          pointer_ = size_ - 1;
        }
        break;
    }
    if (pointer_ >= size_) break;
  }
  return nullptr;
}

}  // namespace

const char* runParser(std::string_view input, const RecordView* base, UrlRecord& url,
                      std::optional<State> stateOverride) {
  Parser parser(input, base, url, stateOverride);
  return parser.run();
}

}  // namespace detail

// Without an override this parses a whole URL, and the input is trimmed. With one, it parses a
// single component into an existing record, where leading and trailing spaces count as content. On
// failure url may be partly changed, so callers that need the old value must keep a copy.
Result<void> basicParse(std::string_view input, const UrlRecord* base, UrlRecord& url,
                        std::optional<State> stateOverride) {
  std::string scratch;
  const std::string_view cleaned = detail::cleanInput(input, !stateOverride, scratch);
  detail::RecordView baseView;
  // baseView borrows from *base, which therefore has to remain unchanged while the parser writes
  // to url.
  if (base) baseView = detail::viewOf(*base);
  if (const char* error = detail::runParser(cleaned, base ? &baseView : nullptr, url, stateOverride)) {
    return fail(error);
  }
  return {};
}

}  // namespace pelmo::url
