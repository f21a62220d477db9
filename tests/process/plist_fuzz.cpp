// Property lists as a replaced bundle brings them: any bytes, read for CFBundleExecutable.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <pelmo/process_service/plist_reader.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = pelmo::process_service::stringFromPropertyList(
      std::string_view(reinterpret_cast<const char*>(data), size), "CFBundleExecutable");
  if (value) (void)value->size();
  return 0;
}
