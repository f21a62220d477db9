/*
 * Prepares text for a record in one pass, building a new string and leaving the input untouched.
 */
#include <pelmo/support/log_text.h>

namespace pelmo::log {

std::string address(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  // The authority begins after "scheme://" and ends at the first "/" after it.
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(url);
  const std::size_t authorityStart = schemeEnd + 3;
  const std::size_t authorityEnd = url.find('/', authorityStart);
  // Without a path authorityEnd is npos; the length is then huge and substr stops at the end of
  // the text.
  const std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authorityStart));
  out.append(authority.substr(at + 1));
  if (authorityEnd != std::string_view::npos) out.append(url.substr(authorityEnd));
  return out;
}

std::string printable(std::string_view text, std::size_t maxBytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() < maxBytes ? text.size() : maxBytes);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool control = byte < 0x20 || byte == 0x7f;
    const std::size_t width = control ? 4 : 1;
    // An escape counts as four bytes and is never split. With maxBytes 5, "abc" and a newline give
    // "abc...", as 3 + 4 exceeds 5; the dots come on top of maxBytes.
    if (out.size() + width > maxBytes) {
      out.append("...");
      return out;
    }
    if (control) {
      out.append("\\x").push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace pelmo::log
