#include <pelmo/url/url.h>
namespace pelmo::url {
std::string percentEncode(std::string_view utf8, EncodeSet, bool) { return std::string(utf8); }
std::string percentDecode(std::string_view input) { return std::string(input); }
std::string utf8Replace(std::string_view bytes) { return std::string(bytes); }
}
