// The scheduler's answer about a queue (three option texts, one a line) through the program's
// reading of it: never a crash, and a refusal text for exactly the conditions that refuse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <pelmo/host/print/printer_state.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmo::host::print;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string parts[3];
  std::size_t part = 0;
  for (char c : text) {
    if (c == '\n' && part < 2) {
      ++part;
    } else {
      parts[part] += c;
    }
  }
  const QueueAttributes attributes = queueAttributes(parts[0].c_str(), parts[1].c_str(), parts[2].c_str());
  PrinterState state{"caja", false, classify(attributes), ""};
  if (refusal(state).has_value() == acceptsDocuments(state.condition)) std::abort();
  if (failureNotice(state).empty() || conditionName(state.condition).empty()) std::abort();
  return 0;
}
