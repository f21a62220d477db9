#include <pelmo/support/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pelmo::utf8 {
namespace {

// Length of the well-formed sequence at `i`, or 0 when the bytes there are no valid
// sequence; `*consumed` then is the length of the maximal invalid subpart.
std::size_t sequenceLength(std::string_view s, std::size_t i, std::size_t* consumed) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t need;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    *consumed = 1;
    return 0;
  }
  std::size_t j = 1;
  for (; j <= need; ++j) {
    if (i + j >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i + j]);
    if (b < lower || b > upper) break;
    lower = 0x80;
    upper = 0xBF;
  }
  if (j > need) return need + 1;
  *consumed = j;
  return 0;
}

}  // namespace

bool isValid(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII eight bytes at a time: payloads of megabytes pass through here.
    std::uint64_t word;
    while (i + sizeof word <= bytes.size() && (std::memcpy(&word, bytes.data() + i, sizeof word), (word & 0x8080808080808080u) == 0)) {
      i += sizeof word;
    }
    if (i == bytes.size()) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t n = sequenceLength(bytes, i, &consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void appendReplacingInvalid(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t n = sequenceLength(bytes, i, &consumed);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      i += consumed;
    } else {
      out.append(bytes.data() + i, n);
      i += n;
    }
  }
}

std::string replaceInvalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  appendReplacingInvalid(out, bytes);
  return out;
}

}  // namespace pelmo::utf8
