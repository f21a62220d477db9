// Reads arguments of several types from fuzzed JSON payloads, as commands do.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <pelmo/bridge/args.h>
#include <pelmo/bridge/channel.h>

#include "request.h"

using namespace pelmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  host::Invocation call;
  call.command = "fuzz";
  if (data[0] & 1) {
    call.payload = host::Bytes(text.begin(), text.end());
  } else {
    auto parsed = bridge::parseJson(text);
    if (!parsed) return 0;
    call.payload = std::move(*parsed);
  }
  for (const char* key : {"a", "b", "rid", "onEvent", "options"}) {
    (void)bridge::readArg<std::string>(call, key);
    (void)bridge::readArg<bool>(call, key);
    (void)bridge::readArg<std::uint32_t>(call, key);
    (void)bridge::readArg<std::int64_t>(call, key);
    (void)bridge::readArg<std::uint8_t>(call, key);
    (void)bridge::readArg<double>(call, key);
    (void)bridge::readArg<std::vector<std::string>>(call, key);
    (void)bridge::readArg<std::map<std::string, int>>(call, key);
    (void)bridge::readArg<std::vector<std::int64_t>>(call, key);
    (void)bridge::readArg<std::vector<double>>(call, key);
    (void)bridge::readOptionalArg<std::vector<std::pair<std::string, std::string>>>(call, key);
    (void)bridge::readOptionalArg<host::Json>(call, key);
    (void)bridge::Channel::fromArg(call, key);
  }
  return 0;
}
