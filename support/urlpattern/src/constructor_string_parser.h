#pragma once
// Splits a pattern string such as "https://*.example.com:8080/a/:b?q#h" into component
// patterns, without interpreting them.

#include <string_view>

#include <pelmo/support/result.h>
#include <pelmo/urlpattern/url_pattern.h>

namespace pelmo::urlpattern::detail {

Result<UrlPatternInit> parseConstructorString(std::string_view input);

}  // namespace pelmo::urlpattern::detail
