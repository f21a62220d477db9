/*
 * Builds the Content-Security-Policy header of a served HTML page together with the page text it
 * belongs to. The configured policy is parsed into a map, nonce placeholders in the page are
 * swapped for random numbers, and those numbers plus the page's hashes are added to the script and
 * style directives before the map is written out again. Header and page must be sent as a pair,
 * since the nonces in one are matched against the other.
 */
#include "content_policy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pelmo/assets/nonce_placeholders.h>

namespace pelmo::host::detail {

namespace {

// Text made only of blanks gives an empty view, which parsePolicy uses to skip empty pieces. The
// result points into the caller's text.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

[[noreturn]] void entropyUnavailable() {
  std::fputs("failed to get random bytes\n", stderr);
  std::abort();
}

// Reads eight random bytes as one 64-bit number in the machine's own byte order; the order is
// irrelevant because the value is only printed as decimal, at most 20 digits. A failed fill ends
// the process, so no page goes out with the zero-initialised value.
std::uint64_t freshNonce(EntropySource& entropy) {
  std::array<std::uint8_t, 8> bytes{};
  if (!entropy.fill(bytes).ok()) entropyUnavailable();
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data(), bytes.size());
  return value;
}

// Replaces each occurrence of `token` in `page` with its own fresh nonce, in page order.
std::vector<std::string> replaceWithNonces(std::string& page, std::string_view token,
                                           EntropySource& entropy) {
  std::vector<std::string> nonces;
  std::size_t from = 0;
  while ((from = page.find(token, from)) != std::string::npos) {
    std::string nonce = std::to_string(freshNonce(entropy));
    page.replace(from, token.size(), nonce);
    // Continues after the inserted digits, so the new text is not searched again and the loop
    // moves on to the next placeholder.
    from += nonce.size();
    nonces.push_back(std::move(nonce));
  }
  return nonces;
}

void extendDirective(PolicyDirectives& directives, const std::string& name,
                     const std::vector<std::string>& nonces,
                     const std::vector<std::string>& hashes) {
  // With nothing to add the directive must stay as configured; going on would create it through
  // operator[] and so restrict a page whose policy never named it.
  if (nonces.empty() && hashes.empty()) return;
  auto& sources = directives[name];
  // A directive created here starts with 'self', so the page's own files still load beside the
  // nonced and hashed elements. One nonce "42" on an absent script-src gives: script-src 'self'
  // 'nonce-42'.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
    sources.emplace_back("'self'");
  }
  for (const auto& nonce : nonces) sources.push_back("'nonce-" + nonce + "'");
  sources.insert(sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

// Splits at semicolons, then at spaces; the first word is the directive name and the rest are its
// sources. "img-src 'self' data:; " gives one entry, img-src, with two sources, as the blank tail
// is skipped.
PolicyDirectives parsePolicy(std::string_view policy) {
  PolicyDirectives directives;
  while (!policy.empty()) {
    const std::size_t semicolon = policy.find(';');
    std::string_view piece = trim(policy.substr(0, semicolon));
    // The last piece has no semicolon after it; emptying the view then ends the loop.
    policy = semicolon == std::string_view::npos ? std::string_view() : policy.substr(semicolon + 1);
    if (piece.empty()) continue;
    std::vector<std::string> words;
    while (true) {
      const std::size_t space = piece.find(' ');
      words.emplace_back(piece.substr(0, space));
      if (space == std::string_view::npos) break;
      piece.remove_prefix(space + 1);
    }
    std::string name = std::move(words.front());
    words.erase(words.begin());
    directives.insert_or_assign(std::move(name), std::move(words));
  }
  return directives;
}

// Directives come out in name order, not in the configured order. One without sources is written
// as its bare name.
std::string writePolicy(const PolicyDirectives& directives) {
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

ComposedPage composePagePolicy(std::string_view policy, std::string page,
                               const std::vector<assets::CspHash>& hashes,
                               bool modificationDisabled, EntropySource& entropy) {
  PolicyDirectives directives = parsePolicy(policy);
  // When modification is disabled, placeholders stay in the page and hashes are left out, but the
  // policy still passes through parsing and writing.
  if (!modificationDisabled) {
    std::vector<std::string> scriptHashes;
    std::vector<std::string> styleHashes;
    for (const auto& hash : hashes) {
      (hash.kind == assets::CspHashKind::Script ? scriptHashes : styleHashes).push_back(hash.text);
    }
    const auto scriptNonces = replaceWithNonces(page, assets::kScriptNoncePlaceholder, entropy);
    extendDirective(directives, "script-src", scriptNonces, scriptHashes);
    const auto styleNonces = replaceWithNonces(page, assets::kStyleNoncePlaceholder, entropy);
    extendDirective(directives, "style-src", styleNonces, styleHashes);
  }
  return ComposedPage{writePolicy(directives), std::move(page)};
}

}  // namespace pelmo::host::detail
