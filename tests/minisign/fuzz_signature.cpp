// Signature reading, and a full check of whatever parses against a fixed key, so the
// verification path runs on parsed input too.
#include <pelmo/minisign/verify.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ms = pelmo::minisign;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto signature = ms::parseSignature(text);
  if (signature.ok()) {
    ms::PublicKey key;
    key.algorithm = {'E', 'd'};
    key.keyId = signature->keyId;
    std::span<const std::uint8_t> message(data, size);
    auto result = ms::verify(key, *signature, message);
    if (result.ok()) __builtin_trap();  // a zero key verifies nothing
  }
  (void)ms::decodeSignature(text);
  return 0;
}
