/*
 * Renders a single byte for error texts; a newline, for example, becomes '\x0A'.
 */
#include <pelmo/support/text.h>

#include <cstdio>

namespace pelmo::text {

std::string quotedChar(char c) {
  // Unsigned, so that bytes from 0x80 up don't turn negative.
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return std::string("'") + c + "'";
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "'\\x%02X'", byte);
  return buffer;
}

}  // namespace pelmo::text
