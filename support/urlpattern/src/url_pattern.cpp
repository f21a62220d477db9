/*
 * Builds URL patterns and matches URLs against them. Construction reduces a string or a dictionary
 * to one pattern per component, fills the gaps from a base URL or with "*", and compiles the eight
 * results in an order where the pathname depends on the compiled protocol. Matching reduces its
 * input to eight plain strings and runs them through the compiled components, giving up at the
 * first mismatch. Both directions share processInit, whose type argument selects between keeping
 * pattern text as written and canonicalising real URL values. Arrays of components are indexed by
 * the numeric value of Component throughout.
 */
#include <pelmo/urlpattern/url_pattern.h>

#include <pelmo/url/url.h>
#include <pelmo/url/url_record.h>

#include "canonicalize.h"
#include "component.h"
#include "constructor_string_parser.h"
#include "pattern_parser.h"

namespace pelmo::urlpattern {

using detail::CompiledComponent;
using detail::PatternOptions;

// Holds the compiled components behind a shared pointer. It is filled completely before the
// UrlPattern is constructed, and the matching code only reads it.
struct UrlPattern::Compiled {
  std::array<CompiledComponent, kComponentCount> components;
};

// Lets loops address a field by component. Hash leaves the switch by break, so the function has a
// return on every path.
std::optional<std::string>& UrlPatternInit::operator[](Component component) {
  switch (component) {
    case Component::Protocol: return protocol;
    case Component::Username: return username;
    case Component::Password: return password;
    case Component::Hostname: return hostname;
    case Component::Port: return port;
    case Component::Pathname: return pathname;
    case Component::Search: return search;
    case Component::Hash: break;
  }
  return hash;
}

// Reuses the mutable overload to avoid a second switch. The cast does not lead to a write, since
// that overload merely selects a field and the result is const again.
const std::optional<std::string>& UrlPatternInit::operator[](Component component) const {
  return const_cast<UrlPatternInit&>(*this)[component];
}

namespace {

// Pattern means the values are pattern syntax and stay uncanonicalised until compilation; Url
// means they are literal values to be matched.
enum class InitType { Pattern, Url };

// The order must agree with the initialiser of values in match(), which is indexed by the same
// component numbers.
constexpr std::array<Component, kComponentCount> kComponents = {
    Component::Protocol, Component::Username, Component::Password, Component::Hostname,
    Component::Port,     Component::Pathname, Component::Search,   Component::Hash};

// A base URL is literal text, so in a pattern its special characters have to be escaped; otherwise
// a "*" in the base path would act as a wildcard.
std::string processBaseUrlString(std::string_view input, InitType type) {
  if (type != InitType::Pattern) return std::string(input);
  return detail::escapePatternString(input);
}

// Besides a leading "/", a pattern may begin with an escaped slash "\/" or a group "{/", and both
// count as absolute. In a URL value those two characters are literal, so the check stops after the
// first test.
bool isAbsolutePathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// The standard's "process a URLPatternInit": fills `result` (which holds the defaults) from
// `init`, inheriting from init.baseURL, and canonicalises the values when `type` is Url.
Result<UrlPatternInit> processInit(const UrlPatternInit& init, InitType type, UrlPatternInit result) {
  // Kept beyond the inheritance block because a relative pathname needs it again further down.
  std::optional<url::UrlRecord> baseUrl;
  const bool isUrl = type == InitType::Url;
  if (init.baseURL) {
    url::UrlRecord parsed;
    if (Result<void> r = url::basicParse(*init.baseURL, nullptr, parsed); !r) {
      return fail("invalid base URL \"" + *init.baseURL + "\": " + r.error());
    }
    baseUrl = std::move(parsed);
    const url::UrlRecord& base = *baseUrl;
    if (!init.protocol) result.protocol = processBaseUrlString(base.scheme, type);
    // Credentials are inherited for URL values only. A pattern built from a base URL leaves them
    // unset, so they later become "*" and match whatever credentials the URL has.
    if (isUrl && !init.protocol && !init.hostname && !init.port && !init.username) {
      result.username = processBaseUrlString(base.username, type);
    }
    if (isUrl && !init.protocol && !init.hostname && !init.port && !init.username && !init.password) {
      result.password = processBaseUrlString(base.password, type);
    }
    if (!init.protocol && !init.hostname) {
      // A part the base lacks is stored as an empty string, not left unset. In a pattern this
      // matters: unset later turns into "*", while empty matches just an empty value. The same
      // holds for port, search and hash below.
      result.hostname = processBaseUrlString(base.host.value_or(std::string()), type);
    }
    if (!init.protocol && !init.hostname && !init.port) {
      result.port = base.port ? std::to_string(*base.port) : std::string();
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = processBaseUrlString(base.serializedPath(), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      result.search = processBaseUrlString(base.query.value_or(std::string()), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash) {
      result.hash = processBaseUrlString(base.fragment.value_or(std::string()), type);
    }
  }

  // Stores a value on success and passes the error on otherwise, so a failed canonicalisation ends
  // processInit before a partly filled result can be returned.
  const auto assign = [](std::optional<std::string>& target, Result<std::string> value) -> Result<void> {
    if (!value) return fail(value.error());
    target = std::move(value).value();
    return {};
  };
  if (init.protocol) {
    std::string_view stripped = *init.protocol;
    // One trailing colon is accepted, so "https:" and "https" mean the same. Search and hash drop
    // one leading "?" or "#" in the same way.
    if (stripped.ends_with(':')) stripped.remove_suffix(1);
    if (Result<void> r = assign(result.protocol, isUrl ? detail::canonicalizeProtocol(stripped) : std::string(stripped)); !r) return fail(r.error());
  }
  if (init.username) {
    if (Result<void> r = assign(result.username, isUrl ? detail::canonicalizeUsername(*init.username) : *init.username); !r) return fail(r.error());
  }
  if (init.password) {
    if (Result<void> r = assign(result.password, isUrl ? detail::canonicalizePassword(*init.password) : *init.password); !r) return fail(r.error());
  }
  // Read after the protocol step, so it reflects init, the base URL or the default, in that order
  // of preference. The hostname, port and pathname rules for URL values depend on it.
  const std::string protocolValue = result.protocol.value_or(std::string());
  if (init.hostname) {
    if (Result<void> r = assign(result.hostname, isUrl ? detail::canonicalizeHostnameForProtocol(*init.hostname, protocolValue) : *init.hostname); !r) return fail(r.error());
  }
  if (init.port) {
    if (Result<void> r = assign(result.port, isUrl ? detail::canonicalizePortForProtocol(*init.port, protocolValue) : *init.port); !r) return fail(r.error());
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    if (baseUrl && !baseUrl->opaquePath && !isAbsolutePathname(pathname, type)) {
      // A relative pathname continues the base URL's directory.
      const std::string basePath = processBaseUrlString(baseUrl->serializedPath(), type);
      const std::size_t slash = basePath.rfind('/');
      if (slash != std::string::npos) pathname = basePath.substr(0, slash + 1) + pathname;
    }
    if (isUrl) {
      // An empty protocol is treated like a special scheme, so a dictionary without one gets the
      // ordinary path rules instead of those for opaque paths.
      Result<std::string> canonical = (protocolValue.empty() || url::isSpecialScheme(protocolValue))
                                          ? detail::canonicalizePathname(pathname)
                                          : detail::canonicalizeOpaquePathname(pathname);
      if (!canonical) return fail(canonical.error());
      pathname = std::move(canonical).value();
    }
    result.pathname = std::move(pathname);
  }
  if (init.search) {
    std::string_view stripped = *init.search;
    if (stripped.starts_with('?')) stripped.remove_prefix(1);
    if (Result<void> r = assign(result.search, isUrl ? detail::canonicalizeSearch(stripped) : std::string(stripped)); !r) return fail(r.error());
  }
  if (init.hash) {
    std::string_view stripped = *init.hash;
    if (stripped.starts_with('#')) stripped.remove_prefix(1);
    if (Result<void> r = assign(result.hash, isUrl ? detail::canonicalizeHash(stripped) : std::string(stripped)); !r) return fail(r.error());
  }
  return result;
}

// Recognises an IPv6 literal by its opening bracket, which may also be escaped as "\[" or sit in a
// group as "{[". The answer picks the encoder for the hostname's fixed text.
bool hostnamePatternIsIpv6(std::string_view input) {
  if (input.size() < 2) return false;
  if (input[0] == '[') return true;
  return (input[0] == '{' || input[0] == '\\') && input[1] == '[';
}

// Compares decimal text exactly: "443" is the default for "https", but a pattern such as "44*" or
// a padded "0443" is not. A scheme without a default port gives false.
bool representsDefaultPort(const std::string& protocol, const std::string& port) {
  const std::optional<std::uint16_t> defaultPort = url::defaultPort(protocol);
  return defaultPort && port == std::to_string(*defaultPort);
}

}  // namespace

// The one path behind both create() overloads. A string is first split into components and may
// take a separate base URL; a dictionary must carry its base in baseURL, so passing both is an
// error.
Result<UrlPattern> UrlPattern::fromInput(const UrlPatternInput& input, std::optional<std::string_view> baseUrl,
                                      UrlPatternOptions options) {
  UrlPatternInit init;
  if (const std::string* patternString = std::get_if<std::string>(&input)) {
    Result<UrlPatternInit> parsed = detail::parseConstructorString(*patternString);
    if (!parsed) return fail(parsed.error());
    init = std::move(parsed).value();
    // Checked before the base is copied into init: with neither a protocol nor a base there is
    // nothing to resolve the pattern against.
    if (!baseUrl && !init.protocol) {
      return fail("invalid URL pattern \"" + *patternString + "\": a relative pattern needs a base URL");
    }
    if (baseUrl) init.baseURL = std::string(*baseUrl);
  } else {
    if (baseUrl) return fail("invalid URL pattern: a base URL may not be given beside a dictionary of components");
    init = std::get<UrlPatternInit>(input);
  }

  Result<UrlPatternInit> processedResult = processInit(init, InitType::Pattern, UrlPatternInit{});
  if (!processedResult) return fail(processedResult.error());
  UrlPatternInit& processed = *processedResult;
  // Runs after inheritance, so just the components that neither init nor the base supplied become
  // wildcards. From here on all eight hold a value and can be dereferenced.
  for (Component component : kComponents) {
    if (!processed[component]) processed[component] = "*";
  }
  if (url::isSpecialScheme(*processed.protocol) && representsDefaultPort(*processed.protocol, *processed.port)) {
    processed.port = std::string();
  }

  auto compiled = std::make_shared<Compiled>();
  auto& c = compiled->components;
  // Compiles one processed component into its own slot. The encoder canonicalises the pattern's
  // fixed text, so that it is written the same way as the values matched later.
  const auto compile = [&](Component component, detail::EncodingCallback encode, const PatternOptions& patternOptions) -> Result<void> {
    const std::size_t i = static_cast<std::size_t>(component);
    Result<CompiledComponent> result =
        detail::compileComponent(*processed[component], encode, patternOptions, kComponentNames[i]);
    if (!result) return fail(result.error());
    c[i] = std::move(result).value();
    return {};
  };
  const PatternOptions defaults = PatternOptions::defaults();
  if (Result<void> r = compile(Component::Protocol, detail::canonicalizeProtocol, defaults); !r) return fail(r.error());
  if (Result<void> r = compile(Component::Username, detail::canonicalizeUsername, defaults); !r) return fail(r.error());
  if (Result<void> r = compile(Component::Password, detail::canonicalizePassword, defaults); !r) return fail(r.error());
  if (Result<void> r = compile(Component::Hostname,
                               hostnamePatternIsIpv6(*processed.hostname) ? detail::canonicalizeIpv6Hostname
                                                                           : detail::canonicalizeHostname,
                               PatternOptions::hostname());
      !r) {
    return fail(r.error());
  }
  if (Result<void> r = compile(Component::Port, detail::canonicalizePort, defaults); !r) return fail(r.error());
  PatternOptions compileOptions = defaults;
  // Case-insensitive matching reaches the pathname, search and hash; the earlier components are
  // compiled with the option off.
  compileOptions.ignoreCase = options.ignoreCase;
  // Needs the protocol slot to be compiled already. If that pattern can match a special scheme,
  // the pathname is split at "/" and uses the path encoder; otherwise it is handled as an opaque
  // string with no delimiter.
  if (detail::protocolComponentMatchesSpecialScheme(c[static_cast<std::size_t>(Component::Protocol)])) {
    PatternOptions pathOptions = PatternOptions::pathname();
    pathOptions.ignoreCase = options.ignoreCase;
    if (Result<void> r = compile(Component::Pathname, detail::canonicalizePathname, pathOptions); !r) return fail(r.error());
  } else {
    if (Result<void> r = compile(Component::Pathname, detail::canonicalizeOpaquePathname, compileOptions); !r) return fail(r.error());
  }
  if (Result<void> r = compile(Component::Search, detail::canonicalizeSearch, compileOptions); !r) return fail(r.error());
  if (Result<void> r = compile(Component::Hash, detail::canonicalizeHash, compileOptions); !r) return fail(r.error());
  return UrlPattern(std::move(compiled));
}

Result<UrlPattern> UrlPattern::create(std::string_view pattern, std::optional<std::string_view> baseUrl,
                                      UrlPatternOptions options) {
  return fromInput(UrlPatternInput(std::string(pattern)), baseUrl, options);
}

// A base URL travels inside init here, hence the empty second argument.
Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
  return fromInput(UrlPatternInput(init), std::nullopt, options);
}

const std::string& UrlPattern::pattern(Component component) const {
  return compiled_->components[static_cast<std::size_t>(component)].patternString;
}

bool UrlPattern::hasRegExpGroups() const {
  for (const CompiledComponent& component : compiled_->components) {
    if (component.hasRegexpGroups) return true;
  }
  return false;
}

// Tells two outcomes apart: an error means the arguments were combined wrongly, while an empty
// optional means no match. An input or base URL that fails to parse or canonicalise counts as no
// match.
Result<std::optional<UrlPatternResult>> UrlPattern::match(const UrlPatternInput& input,
                                                          std::optional<std::string_view> baseUrl) const {
  UrlPatternResult result;
  result.inputs.push_back(input);
  std::array<std::string, kComponentCount> values;
  if (const UrlPatternInit* init = std::get_if<UrlPatternInit>(&input)) {
    if (baseUrl) return fail("a base URL may not be given beside a dictionary of components");
    UrlPatternInit defaults;
    // Starting from empty strings guarantees a value for each component, since processInit
    // overwrites fields but does not clear them. The dereference below relies on that.
    for (Component component : kComponents) defaults[component] = std::string();
    Result<UrlPatternInit> applied = processInit(*init, InitType::Url, std::move(defaults));
    if (!applied) return std::optional<UrlPatternResult>();
    for (Component component : kComponents) values[static_cast<std::size_t>(component)] = *(*applied)[component];
  } else {
    std::optional<url::UrlRecord> base;
    if (baseUrl) {
      url::UrlRecord parsedBase;
      if (!url::basicParse(*baseUrl, nullptr, parsedBase)) return std::optional<UrlPatternResult>();
      base = std::move(parsedBase);
      // The base is recorded after it has parsed, so inputs lists the URL first and then the base.
      result.inputs.emplace_back(std::string(*baseUrl));
    }
    url::UrlRecord parsed;
    if (!url::basicParse(std::get<std::string>(input), base ? &*base : nullptr, parsed)) {
      return std::optional<UrlPatternResult>();
    }
    // Absent parts become empty strings, as in the dictionary branch, so both kinds of input meet
    // the same compiled patterns. The order has to follow the component numbering.
    values = {parsed.scheme,
              parsed.username,
              parsed.password,
              parsed.host.value_or(std::string()),
              parsed.port ? std::to_string(*parsed.port) : std::string(),
              parsed.serializedPath(),
              parsed.query.value_or(std::string()),
              parsed.fragment.value_or(std::string())};
  }
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    const CompiledComponent& component = compiled_->components[i];
    std::optional<detail::GroupValues> groups = detail::execComponent(component, values[i]);
    // One failing component rejects the whole URL, and the partly filled result is discarded.
    if (!groups) return std::optional<UrlPatternResult>();
    ComponentResult& componentResult = result.components[i];
    componentResult.input = std::move(values[i]);
    componentResult.groups.reserve(groups->size());
    for (std::size_t g = 0; g < groups->size(); ++g) {
      // Names and captured values are paired by position, so groupNames must have an entry for
      // each captured group, in the same order.
      componentResult.groups.emplace_back(component.groupNames[g], std::move((*groups)[g]));
    }
  }
  return std::optional<UrlPatternResult>(std::move(result));
}

// Folds errors and mismatches into an empty optional; callers that need to tell them apart use
// match().
std::optional<UrlPatternResult> UrlPattern::exec(std::string_view url, std::optional<std::string_view> baseUrl) const {
  Result<std::optional<UrlPatternResult>> result = match(UrlPatternInput(std::string(url)), baseUrl);
  return result ? std::move(result).value() : std::nullopt;
}

// Takes no separate base, so the one error match() reports, a base beside a dictionary, cannot
// arise here.
std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
  Result<std::optional<UrlPatternResult>> result = match(UrlPatternInput(input), std::nullopt);
  return result ? std::move(result).value() : std::nullopt;
}

// Runs the full exec, captured groups included, and keeps just whether there was a match.
bool UrlPattern::test(std::string_view url, std::optional<std::string_view> baseUrl) const {
  return exec(url, baseUrl).has_value();
}

bool UrlPattern::test(const UrlPatternInit& input) const { return exec(input).has_value(); }

}  // namespace pelmo::urlpattern
