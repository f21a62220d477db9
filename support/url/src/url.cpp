#include <pelmo/url/url.h>
namespace pelmo::url {
Url::Url() : href_(":") {}
Result<Url> Url::parse(std::string_view, const Url*) { return fail("not implemented"); }
Result<Url> Url::parse(std::string_view input, std::string_view base) { auto b = parse(base); if (!b) return fail(b.error()); return parse(input, &b.value()); }
Url Url::fromRecord(const UrlRecord&) { return Url(); }
UrlRecord Url::record() const { return {}; }
std::string Url::origin() const { return "null"; }
std::string Url::protocol() const { return std::string(scheme()) + ":"; }
std::string Url::username() const { return {}; }
std::string Url::password() const { return {}; }
std::string Url::host() const { return {}; }
std::string Url::hostname() const { return {}; }
std::string Url::port() const { return {}; }
std::string Url::pathname() const { return {}; }
std::string Url::search() const { return {}; }
std::string Url::hash() const { return {}; }
bool Url::setProtocol(std::string_view) { return false; }
void Url::setUsername(std::string_view) {}
void Url::setPassword(std::string_view) {}
bool Url::setHost(std::string_view) { return false; }
bool Url::setHostname(std::string_view) { return false; }
bool Url::setPort(std::string_view) { return false; }
void Url::setPathname(std::string_view) {}
void Url::setSearch(std::string_view) {}
void Url::setHash(std::string_view) {}
}
