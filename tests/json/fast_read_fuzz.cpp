// Reads arbitrary bytes with the fast reader and with nlohmann's parser: whatever the fast reader
// reads, nlohmann must read to the same value, and the fast writer's text of it must read as
// nlohmann's own text of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string_view>

#include <pelmo/json/fast_read.h>
#include <pelmo/json/fast_write.h>

#include "same_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto fast = pelmo::json::readFast(text);
  if (!fast) return 0;
  nlohmann::ordered_json reference;
  try {
    reference = nlohmann::ordered_json::parse(text.begin(), text.end());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "read fast, refused by nlohmann: %s\n", error.what());
    std::abort();
  }
  if (!sameJson(*fast, reference)) {
    std::fprintf(stderr, "different values: %s / %s\n", fast->dump().c_str(), reference.dump().c_str());
    std::abort();
  }
  // Whatever the writer writes reads as dump()'s text does (a text cannot tell a signed zero
  // integer from an unsigned one, so both are read again).
  auto written = pelmo::json::writeFast(reference);
  if (written && !sameJson(nlohmann::ordered_json::parse(*written), nlohmann::ordered_json::parse(reference.dump()))) {
    std::fprintf(stderr, "written text reads otherwise: %s\n", written->c_str());
    std::abort();
  }
  return 0;
}
