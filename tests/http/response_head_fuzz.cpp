// Feeds arbitrary bytes to the response-head parser line by line, as a transfer would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <pelmo/http/response_head.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  pelmo::http::ResponseHeadParser parser;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // The newline stays with its line, and a last line without one is fed as it is. The length is
    // at least 1 in both cases, so each round shortens the rest and the loop ends.
    const auto length = end == std::string_view::npos ? rest.size() : end + 1;
    parser.feed(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  if (parser.status() < 0 || parser.status() > 999) std::abort();
  for (const auto& [name, value] : parser.headers()) {
    if (!pelmo::http::isValidHeaderName(name)) std::abort();
  }
  return 0;
}
