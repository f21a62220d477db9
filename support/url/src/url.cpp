// The Url value: one serialisation with component offsets, the getters reading it and the
// URL class's setters.
#include <cassert>
#include <charconv>

#include "internal.h"

namespace pelmo::url {

struct UrlAccess {
  static bool needsDotPrefix(const UrlRecord& record) {
    // Without a host, a path such as "//x" would read back as an authority. assign then writes
    // "/." ahead of it, giving "s:/.//x", and starts the path range after those two characters.
    return !record.host && !record.opaquePath && record.path.size() > 1 && record.path[0] == '/' &&
           record.path[1] == '/';
  }

  // The length of the serialisation (a port counted as five digits).
  static std::size_t serializedLength(const UrlRecord& record) {
    std::size_t length = record.scheme.size() + 1 + record.path.size();
    if (record.host) {
      length += 2 + record.host->size() + (record.port ? 6 : 0);
      if (record.includesCredentials()) {
        length += record.username.size() + 1 + (record.password.empty() ? 0 : 1 + record.password.size());
      }
    }
    if (needsDotPrefix(record)) length += 2;
    if (record.query) length += 1 + record.query->size();
    if (record.fragment) length += 1 + record.fragment->size();
    return length;
  }

  // Offsets are 32-bit: longer serialisations are refused.
  static bool fits(const UrlRecord& record) { return serializedLength(record) <= 0xFFFFFFFFu; }

  // A setter's result: kept when its serialisation fits.
  static bool replace(Url& url, const UrlRecord& record) {
    // Tested before assign, which clears href_ first, so a record that is too long leaves the URL
    // unchanged.
    if (!fits(record)) return false;
    assign(url, record);
    return true;
  }

  // Writes `record` into `url`'s serialisation and offsets, reserving the length once.
  static void assign(Url& url, const UrlRecord& record) {
    char portText[8];
    std::size_t portLength = 0;
    if (record.port) {
      portLength = static_cast<std::size_t>(
          std::to_chars(portText, portText + sizeof portText, *record.port).ptr - portText);
    }
    const bool credentials = record.host && record.includesCredentials();
    const bool dotPrefix = needsDotPrefix(record);
    const std::size_t length = serializedLength(record);

    std::string& out = url.href_;
    out.clear();
    out.reserve(length);
    out.append(record.scheme);
    url.schemeEnd_ = static_cast<std::uint32_t>(out.size());
    out.push_back(':');
    if (record.host) {
      out.append("//");
      const auto userBegin = static_cast<std::uint32_t>(out.size());
      // Equal offsets mean empty ranges, so without credentials the username and password read as
      // empty.
      url.usernameEnd_ = url.passwordEnd_ = url.hostBegin_ = userBegin;
      if (credentials) {
        out.append(record.username);
        url.usernameEnd_ = static_cast<std::uint32_t>(out.size());
        // With no password, passwordEnd_ stays equal to usernameEnd_, which is what view and
        // password() test.
        if (!record.password.empty()) {
          out.push_back(':');
          out.append(record.password);
        }
        url.passwordEnd_ = static_cast<std::uint32_t>(out.size());
        out.push_back('@');
        url.hostBegin_ = static_cast<std::uint32_t>(out.size());
      }
      out.append(*record.host);
      url.hostEnd_ = static_cast<std::uint32_t>(out.size());
      if (record.port) {
        out.push_back(':');
        out.append(portText, portLength);
      }
    } else {
      url.usernameEnd_ = url.passwordEnd_ = url.hostBegin_ = url.hostEnd_ = url.schemeEnd_ + 1;
      if (dotPrefix) out.append("/.");
    }
    url.pathBegin_ = static_cast<std::uint32_t>(out.size());
    out.append(record.path);
    url.pathEnd_ = static_cast<std::uint32_t>(out.size());
    // A query that is present but empty still writes its '?', which keeps it distinct from an
    // absent one.
    if (record.query) {
      out.push_back('?');
      out.append(*record.query);
    }
    url.queryEnd_ = static_cast<std::uint32_t>(out.size());
    if (record.fragment) {
      out.push_back('#');
      out.append(*record.fragment);
    }
    url.port_ = record.port;
    // An empty host and an absent one both leave hostBegin_ equal to hostEnd_, so this flag tells
    // them apart.
    url.hasHost_ = record.host.has_value();
    url.opaquePath_ = record.opaquePath;
    url.special_ = isSpecialScheme(record.scheme);
  }

  // The reverse of assign, without copying: the views point into href_ and go stale once the URL
  // is changed or destroyed. The fragment is left out; fragment() supplies it.
  static detail::RecordView view(const Url& url) {
    const std::string_view href = url.href_;
    detail::RecordView view;
    view.scheme = url.scheme();
    if (url.hasHost_) {
      view.hasHost = true;
      view.username = href.substr(url.schemeEnd_ + 3, url.usernameEnd_ - url.schemeEnd_ - 3);
      if (url.passwordEnd_ > url.usernameEnd_) {
        view.password = href.substr(url.usernameEnd_ + 1, url.passwordEnd_ - url.usernameEnd_ - 1);
      }
      view.host = href.substr(url.hostBegin_, url.hostEnd_ - url.hostBegin_);
    }
    view.port = url.port_;
    view.path = href.substr(url.pathBegin_, url.pathEnd_ - url.pathBegin_);
    view.opaquePath = url.opaquePath_;
    view.hasQuery = url.hasQuery();
    if (view.hasQuery) view.query = href.substr(url.pathEnd_ + 1, url.queryEnd_ - url.pathEnd_ - 1);
    return view;
  }

  static std::string_view fragment(const Url& url) {
    return url.hasFragment() ? std::string_view(url.href_).substr(url.queryEnd_ + 1) : std::string_view();
  }
};

Url::Url() : href_(":") {}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  thread_local std::string cleanScratch;
  const std::string_view cleaned = detail::cleanInput(input, true, cleanScratch);
  // The record parsed into is kept per thread so that its strings keep their capacity.
  thread_local UrlRecord record;
  // The record still holds this thread's previous parse, even one that failed halfway, so a field
  // added to UrlRecord has to be reset here too.
  record.scheme.clear();
  record.username.clear();
  record.password.clear();
  record.host.reset();
  record.port.reset();
  record.path.clear();
  record.opaquePath = false;
  record.query.reset();
  record.fragment.reset();
  detail::RecordView baseView;
  // The base is read through views into its href_, so it has to stay alive and unchanged until
  // runParser returns.
  if (base) baseView = UrlAccess::view(*base);
  if (const char* error = detail::runParser(cleaned, base ? &baseView : nullptr, record, std::nullopt)) {
    return fail(error);
  }
  if (!UrlAccess::fits(record)) return fail(detail::kTooLong);
  Url url;
  UrlAccess::assign(url, record);
  return url;
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  // parsedBase lives until the second parse returns, so the pointer into it stays valid. A base
  // that fails to parse fails the call, even when the input is absolute.
  auto parsedBase = parse(base);
  if (!parsedBase) return fail(parsedBase.error());
  return parse(input, &parsedBase.value());
}

Url Url::fromRecord(const UrlRecord& record) {
  assert(UrlAccess::fits(record));
  Url url;
  UrlAccess::assign(url, record);
  return url;
}

// Makes an owning copy. The setters edit this copy, so the parser works apart from href_ and
// nothing shows in the URL until replace writes the record back.
UrlRecord Url::record() const {
  const detail::RecordView view = UrlAccess::view(*this);
  UrlRecord record;
  record.scheme.assign(view.scheme);
  record.username.assign(view.username);
  record.password.assign(view.password);
  if (view.hasHost) record.host.emplace(view.host);
  record.port = view.port;
  record.path.assign(view.path);
  record.opaquePath = view.opaquePath;
  if (view.hasQuery) record.query.emplace(view.query);
  if (hasFragment()) record.fragment.emplace(UrlAccess::fragment(*this));
  return record;
}

std::string Url::origin() const {
  const std::string_view s = scheme();
  // A blob URL takes the origin of the URL in its path, if that is http or https. The recursion
  // goes one level deep, since such an inner URL does not enter this branch again.
  if (s == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (!special_ || s == "file") return "null";
  std::string out;
  out.reserve(pathBegin_);
  out.append(s);
  out.append("://");
  // The range from the host to the path covers the port with its colon and leaves out the
  // credentials.
  out.append(href_, hostBegin_, pathBegin_ - hostBegin_);
  return out;
}

std::string Url::protocol() const { return href_.substr(0, schemeEnd_ + 1); }

std::string Url::username() const {
  return hasHost_ ? href_.substr(schemeEnd_ + 3, usernameEnd_ - schemeEnd_ - 3) : std::string();
}

std::string Url::password() const {
  return passwordEnd_ > usernameEnd_ ? href_.substr(usernameEnd_ + 1, passwordEnd_ - usernameEnd_ - 1)
                                     : std::string();
}

// Runs up to the path, so a port is included. The "/." prefix cannot slip in, as it is written
// only when there is no host.
std::string Url::host() const { return hasHost_ ? href_.substr(hostBegin_, pathBegin_ - hostBegin_) : std::string(); }

std::string Url::hostname() const { return hasHost_ ? href_.substr(hostBegin_, hostEnd_ - hostBegin_) : std::string(); }

std::string Url::port() const {
  return port_ ? href_.substr(hostEnd_ + 1, pathBegin_ - hostEnd_ - 1) : std::string();
}

std::string Url::pathname() const { return href_.substr(pathBegin_, pathEnd_ - pathBegin_); }

std::string Url::search() const {
  // A lone '?' has length 1 and reads as empty, the same as no query, though href_ still contains
  // it.
  return queryEnd_ - pathEnd_ > 1 ? href_.substr(pathEnd_, queryEnd_ - pathEnd_) : std::string();
}

std::string Url::hash() const { return href_.size() - queryEnd_ > 1 ? href_.substr(queryEnd_) : std::string(); }

namespace {

bool cannotHaveCredentialsOrPort(const UrlRecord& record) {
  return !record.host || record.host->empty() || record.scheme == "file";
}

}  // namespace

bool Url::setProtocol(std::string_view value) {
  UrlRecord r = record();
  std::string input(value);
  // The value may come without its colon, and the scheme state needs one to finish: for "https"
  // the parser sees "https:".
  input.push_back(':');
  return basicParse(input, nullptr, r, State::SchemeStart).ok() && UrlAccess::replace(*this, r);
}

void Url::setUsername(std::string_view value) {
  UrlRecord r = record();
  if (cannotHaveCredentialsOrPort(r)) return;
  // The Userinfo set does not contain '%', so a value that is already escaped is not escaped
  // twice.
  r.username = percentEncode(value, EncodeSet::Userinfo);
  UrlAccess::replace(*this, r);
}

void Url::setPassword(std::string_view value) {
  UrlRecord r = record();
  if (cannotHaveCredentialsOrPort(r)) return;
  r.password = percentEncode(value, EncodeSet::Userinfo);
  UrlAccess::replace(*this, r);
}

bool Url::setHost(std::string_view value) {
  if (opaquePath_) return false;
  UrlRecord r = record();
  const bool parsed = basicParse(value, nullptr, r, State::Host).ok();
  // The standard's setter parses into the URL itself, so a host parsed before the port after
  // it failed (out of range) stays; a failure before the host leaves the record as it was.
  const bool applied = UrlAccess::replace(*this, r);
  // False can come back although the host changed: "h:99999" applies the host h but fails on the
  // port.
  return parsed && applied;
}

bool Url::setHostname(std::string_view value) {
  if (opaquePath_) return false;
  UrlRecord r = record();
  // Unlike in setHost, a failed parse discards the whole copy.
  return basicParse(value, nullptr, r, State::Hostname).ok() && UrlAccess::replace(*this, r);
}

bool Url::setPort(std::string_view value) {
  UrlRecord r = record();
  if (cannotHaveCredentialsOrPort(r)) return false;
  if (value.empty()) {
    r.port.reset();
    return UrlAccess::replace(*this, r);
  }
  return basicParse(value, nullptr, r, State::Port).ok() && UrlAccess::replace(*this, r);
}

void Url::setPathname(std::string_view value) {
  if (opaquePath_) return;
  UrlRecord r = record();
  // Emptied first so that the new path replaces the old one instead of extending it.
  r.path.clear();
  if (basicParse(value, nullptr, r, State::PathStart).ok()) UrlAccess::replace(*this, r);
}

void Url::setSearch(std::string_view value) {
  UrlRecord r = record();
  if (value.empty()) {
    r.query.reset();
    UrlAccess::replace(*this, r);
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  r.query.emplace();
  if (basicParse(value, nullptr, r, State::Query).ok()) UrlAccess::replace(*this, r);
}

void Url::setHash(std::string_view value) {
  UrlRecord r = record();
  if (value.empty()) {
    r.fragment.reset();
    UrlAccess::replace(*this, r);
    return;
  }
  if (value.front() == '#') value.remove_prefix(1);
  // Starts an empty fragment for the parser to fill, so that none of the old text remains in front
  // of the new.
  r.fragment.emplace();
  if (basicParse(value, nullptr, r, State::Fragment).ok()) UrlAccess::replace(*this, r);
}

}  // namespace pelmo::url
