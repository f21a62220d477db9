#pragma once
// URL patterns following the WHATWG URL Pattern Standard: a pattern per URL component
// (protocol, username, password, hostname, port, pathname, search, hash), built from a pattern
// string such as "https://*.example.com/books/:id" (optionally against a base URL) or from a
// dictionary of component patterns, and matched against URLs with test() and exec().
//
// The standard's regular expressions are ECMAScript ones; they are compiled with ICU after a
// rewrite to ICU syntax. Constructs ICU cannot express are refused at construction with an
// error text. A UrlPattern is immutable and cheap to copy; it may be used from any thread.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <pelmo/support/result.h>

namespace pelmo::urlpattern {

enum class Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
inline constexpr std::size_t kComponentCount = 8;
inline constexpr std::array<std::string_view, kComponentCount> kComponentNames = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};

// The standard's URLPatternInit: absent members are std::nullopt.
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
  std::optional<std::string> baseURL;

  std::optional<std::string>& operator[](Component component);
  const std::optional<std::string>& operator[](Component component) const;
  bool operator==(const UrlPatternInit&) const = default;
};

struct UrlPatternOptions {
  bool ignoreCase = false;
};

// A URL string or a dictionary of components.
using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct ComponentResult {
  std::string input;
  // Group name and matched text, in group order; std::nullopt for an optional group that did
  // not take part in the match (the standard's undefined).
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
  std::vector<UrlPatternInput> inputs;
  std::array<ComponentResult, kComponentCount> components;

  const ComponentResult& operator[](Component component) const {
    return components[static_cast<std::size_t>(component)];
  }
};

class UrlPattern {
 public:
  // A pattern string; without a base URL it must name a protocol.
  static Result<UrlPattern> create(std::string_view pattern, std::optional<std::string_view> baseUrl = std::nullopt,
                                   UrlPatternOptions options = {});
  // A dictionary of component patterns (absent components match anything).
  static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});
  // The standard's constructor overloads in one: a dictionary with a base URL is an error.
  static Result<UrlPattern> fromInput(const UrlPatternInput& input, std::optional<std::string_view> baseUrl,
                                   UrlPatternOptions options);

  // The normalised pattern string of a component.
  const std::string& pattern(Component component) const;
  const std::string& protocol() const { return pattern(Component::Protocol); }
  const std::string& username() const { return pattern(Component::Username); }
  const std::string& password() const { return pattern(Component::Password); }
  const std::string& hostname() const { return pattern(Component::Hostname); }
  const std::string& port() const { return pattern(Component::Port); }
  const std::string& pathname() const { return pattern(Component::Pathname); }
  const std::string& search() const { return pattern(Component::Search); }
  const std::string& hash() const { return pattern(Component::Hash); }
  bool hasRegExpGroups() const;

  // A URL that fails to parse, or whose components fail to canonicalise, matches nothing.
  bool test(std::string_view url, std::optional<std::string_view> baseUrl = std::nullopt) const;
  bool test(const UrlPatternInit& input) const;
  std::optional<UrlPatternResult> exec(std::string_view url, std::optional<std::string_view> baseUrl = std::nullopt) const;
  std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;
  // The standard's exec with either input form; a dictionary with a base URL is an error.
  Result<std::optional<UrlPatternResult>> match(const UrlPatternInput& input,
                                                std::optional<std::string_view> baseUrl = std::nullopt) const;

  struct Compiled;

 private:
  explicit UrlPattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace pelmo::urlpattern
