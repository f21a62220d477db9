// Parses arbitrary bytes as a version; whatever parses must print and parse back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <pelmo/semver/semver.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto version = pelmo::semver::parse(text);
  if (!version) return 0;
  const std::string printed = version->toString();
  if (printed != text) std::abort();
  auto again = pelmo::semver::parse(printed);
  if (!again || !(*again == *version) || pelmo::semver::compare(*again, *version) != 0) std::abort();
  return 0;
}
