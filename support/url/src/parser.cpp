#include <pelmo/url/url.h>
namespace pelmo::url {
bool isSpecialScheme(std::string_view) { return false; }
std::optional<std::uint16_t> defaultPort(std::string_view) { return std::nullopt; }
bool UrlRecord::isSpecial() const { return isSpecialScheme(scheme); }
std::string UrlRecord::serialize(bool) const { return scheme + ":"; }
Result<void> basicParse(std::string_view, const UrlRecord*, UrlRecord&, std::optional<State>) { return fail("not implemented"); }
}
