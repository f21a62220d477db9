#include <pelmo/url/url.h>
namespace pelmo::url {
Result<std::string> domainToAscii(std::string_view domain, bool) { return std::string(domain); }
}
