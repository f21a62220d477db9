// Parses arbitrary bytes as a date-time; whatever parses must format and parse back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <pelmo/datetime/rfc3339.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = pelmo::datetime::parseRfc3339(text);
  if (!value) return 0;
  auto formatted = pelmo::datetime::formatRfc3339(*value);
  if (!formatted) std::abort();
  auto again = pelmo::datetime::parseRfc3339(*formatted);
  if (!again || !(*again == *value)) std::abort();
  return 0;
}
