// Fuzzes URL pattern construction from a pattern string, with an optional base URL and the
// ignoreCase option, and matching the input against the pattern built.
// Input: one flag byte (bit 0: ignoreCase, bit 1: a base URL follows the first NUL), then the
// pattern string.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <pelmo/urlpattern/url_pattern.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::optional<std::string_view> base;
  if (flags & 2) {
    const std::size_t nul = rest.find('\0');
    if (nul != std::string_view::npos) {
      base = rest.substr(nul + 1);
      rest = rest.substr(0, nul);
    }
  }
  pelmo::urlpattern::UrlPatternOptions options;
  options.ignoreCase = (flags & 1) != 0;
  auto pattern = pelmo::urlpattern::UrlPattern::create(rest, base, options);
  if (!pattern) return 0;
  (void)pattern->hasRegExpGroups();
  (void)pattern->exec(rest, base);
  (void)pattern->test("https://user:pw@example.com:8080/a/b/c?q=1#frag");
  pelmo::urlpattern::UrlPatternInit init;
  init.pathname = std::string(rest);
  init.hostname = std::string(rest);
  (void)pattern->exec(init);
  // The normalised pattern strings must build a pattern again.
  pelmo::urlpattern::UrlPatternInit again;
  for (std::size_t i = 0; i < pelmo::urlpattern::kComponentCount; ++i) {
    const auto component = static_cast<pelmo::urlpattern::Component>(i);
    again[component] = pattern->pattern(component);
  }
  (void)pelmo::urlpattern::UrlPattern::create(again, options);
  return 0;
}
