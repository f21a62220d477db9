/*
 * Builds the redirect's JavaScript by quoting the website address as a string literal, and formats
 * operating-system errors for start-up reports.
 */
#include <cstdio>
#include <cstring>

#include <pelmo/program/run.h>

namespace pelmo::program {

std::string singleQuotedJsString(std::string_view text) {
  std::string out = "'";
  // The bytes are read as unsigned, so UTF-8 bytes from 0x80 up do not pass for control characters
  // below 0x20 and are copied as they are.
  for (unsigned char c : text) {
    switch (c) {
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\x3C"; break;  // keeps "</script>" harmless wherever the script ends up
      default:
        if (c < 0x20 || c == 0x7f) {
          // Four characters and the null fit easily: byte 0x01 becomes \x01.
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  // U+2028 and U+2029 end a line inside older script parsers' string literals.
  for (std::size_t at = out.find("\xE2\x80\xA8"); at != std::string::npos; at = out.find("\xE2\x80\xA8", at)) {
    // The search resumes at the replacement, which is plain ASCII and cannot match again.
    out.replace(at, 3, "\\u2028");
  }
  for (std::size_t at = out.find("\xE2\x80\xA9"); at != std::string::npos; at = out.find("\xE2\x80\xA9", at)) {
    out.replace(at, 3, "\\u2029");
  }
  return out + "'";
}

std::string redirectScript(std::string_view publicWebsite) {
  // An undefined or empty __PRODUCTION_URL__ is falsy in JavaScript, so the quoted address is
  // used.
  return "window.location.href = window.__PRODUCTION_URL__ || " + singleQuotedJsString(publicWebsite) + ";";
}

std::string osErrorText(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace pelmo::program
