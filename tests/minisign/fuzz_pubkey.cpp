// Public-key reading: the input as the decoded file text, and as the base64 outer string.
#include <pelmo/minisign/verify.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = pelmo::minisign::parsePublicKey(text);
  if (key.ok() && (key->algorithm[0] != 'E')) __builtin_trap();
  (void)pelmo::minisign::decodePublicKey(text);
  return 0;
}
