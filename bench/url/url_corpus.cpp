/*
 * Builds the two URL lists that the benchmarks parse: one read from a JSON test file, the other
 * made from weighted random choices. Both yield inputs with an optional base, which stays empty
 * for an absolute address. The generator passes a single random engine by reference through its
 * helpers, so every draw depends on those before it, and adding or dropping one changes the
 * addresses that follow.
 */
#include "url_corpus.h"

#include <cstdint>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

namespace pelmo::url::bench {

std::vector<Input> wptInputs() {
  std::ifstream in(std::string(PELMO_TESTDATA_DIR) + "/url/urltestdata.json");
  // A file that can't be opened reads as empty text, on which parse throws.
  const auto cases = nlohmann::json::parse(in);
  std::vector<Input> inputs;
  for (const auto& c : cases) {
    // The array mixes remark strings with the case objects. Each object must hold both "input" and
    // "base", since lookup on a const value doesn't tolerate a missing key.
    if (c.is_string()) continue;
    Input input{c["input"].get<std::string>(), std::nullopt};
    if (!c["base"].is_null()) input.base = c["base"].get<std::string>();
    inputs.push_back(std::move(input));
  }
  return inputs;
}

namespace {

// std::mt19937 gives the same sequence everywhere; the distributions of <random> do not, so
// choices are taken by modulo.
class Chooser {
 public:
  explicit Chooser(std::uint32_t seed) : engine_(seed) {}
  // Yields 0 to n - 1, so n must not be zero.
  std::uint32_t below(std::uint32_t n) { return engine_() % n; }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) { return items[below(N)]; }

 private:
  std::mt19937 engine_;
};

const char* const kWords[] = {"ventas", "productos", "clientes", "api", "v2", "search", "images", "static",
                              "docs", "account", "orders", "2024", "report", "index.html", "cart",
                              "checkout", "assets", "js", "app.min.js", "style.css", "user", "profile"};
const char* const kAsciiHosts[] = {"www.example.com", "app.pelmo.app", "cdn.example.net", "EXAMPLE.org",
                                   "mail.google.com", "sub.domain.co.uk", "localhost", "a.b.c.d.example",
                                   "updates.pelmo.app", "news.ycombinator.com"};
// Some literals are split because a hex escape takes in every hex digit after it: unsplit, the "c"
// of "cher" would join \xBC.
const char* const kUnicodeHosts[] = {"m\xC3\xBCnchen.de", "b\xC3\xBC" "cher.example", "\xE6\x97\xA5\xE6\x9C\xAC.jp",
                                     "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84",
                                     "espa\xC3\xB1" "a.es", "fa\xC3\x9F.de", "xn--mnchen-3ya.de",
                                     "caf\xC3\xA9.fr"};
const char* const kIpv6[] = {"[2001:db8::1]", "[::1]", "[2001:0db8:0000:0000:0000:ff00:0042:8329]",
                             "[fe80::1:2:3:4]", "[::ffff:192.168.1.1]", "[1:2:3:4:5:6:7:8]"};
// Repeats act as weights: https fills three of six places, so it is drawn half the time.
const char* const kSchemes[] = {"https", "https", "https", "http", "wss", "ftp"};
const char* const kQueryKeys[] = {"q", "page", "id", "utm_source", "sort", "lang", "filter", "token"};
const char* const kQueryValues[] = {"1", "zapatos rojos", "a%20b", "caf\xC3\xA9", "x&y", "desc", "es-PE",
                                    "AbCdEf123"};

void appendPath(Chooser& c, std::string& out) {
  const std::uint32_t segments = c.below(6);
  for (std::uint32_t i = 0; i < segments; ++i) {
    out.push_back('/');
    // Of 20 values, four give dot segments, an escape or raw non-ASCII with a blank; the other 16
    // give a plain word.
    const std::uint32_t kind = c.below(20);
    if (kind == 0) {
      out.append("..");
    } else if (kind == 1) {
      out.append(".");
    } else if (kind == 2) {
      out.append("%7Euser");
    } else if (kind == 3) {
      out.append("a\xC3\xB1o b");
    } else {
      out.append(c.pick(kWords));
    }
  }
  // With no segments the slash is certain and nothing is drawn; otherwise one path in four gets a
  // trailing slash.
  if (segments == 0 || c.below(4) == 0) out.push_back('/');
}

void appendQueryAndFragment(Chooser& c, std::string& out) {
  if (c.below(2) == 0) {
    const std::uint32_t pairs = 1 + c.below(4);
    for (std::uint32_t i = 0; i < pairs; ++i) {
      out.push_back(i == 0 ? '?' : '&');
      out.append(c.pick(kQueryKeys));
      out.push_back('=');
      // Values go in unescaped, so "x&y" adds a further ampersand and "zapatos rojos" a raw blank.
      out.append(c.pick(kQueryValues));
    }
  }
  if (c.below(5) == 0) {
    out.push_back('#');
    out.append(c.pick(kWords));
  }
}

}  // namespace

std::vector<Input> generatedInputs(std::size_t count) {
  Chooser c(20240601u);
  std::vector<Input> inputs;
  inputs.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    Input input;
    std::string& out = input.input;
    // One draw settles the shape: below 10 relative, 10 to 69 an ASCII host, to 81 the Unicode
    // table, to 91 IPv4, the rest IPv6. Credentials take 10 to 13, so they occur only with ASCII
    // hosts.
    const std::uint32_t kind = c.below(100);
    if (kind < 10) {
      // A relative reference, as found in page links.
      input.base = "https://app.pelmo.app/ventas/productos/lista?page=2";
      // Form 3 adds no prefix. With "../" and "cart", the base path /ventas/productos/lista
      // resolves to /ventas/cart.
      const std::uint32_t form = c.below(4);
      if (form == 0) out.append("../");
      if (form == 1) out.append("/");
      if (form == 2) out.append("//cdn.example.net/");
      out.append(c.pick(kWords));
      appendPath(c, out);
      appendQueryAndFragment(c, out);
      inputs.push_back(std::move(input));
      continue;
    }
    out.append(c.pick(kSchemes));
    out.append("://");
    if (kind < 14) out.append("user:p%40ss@");
    if (kind < 70) {
      out.append(c.pick(kAsciiHosts));
    } else if (kind < 82) {
      out.append(c.pick(kUnicodeHosts));
    } else if (kind < 92) {
      out.append(std::to_string(c.below(224) + 1) + "." + std::to_string(c.below(256)) + "." +
                 std::to_string(c.below(256)) + "." + std::to_string(c.below(256)));
    } else {
      out.append(c.pick(kIpv6));
    }
    // Ports run from 1024 to 61023, so none is a default port of these schemes.
    if (c.below(6) == 0) out.append(":" + std::to_string(1024 + c.below(60000)));
    appendPath(c, out);
    appendQueryAndFragment(c, out);
    inputs.push_back(std::move(input));
  }
  return inputs;
}

}  // namespace pelmo::url::bench
