#pragma once
// Standard reason phrases of HTTP status codes.

#include <string>
#include <string_view>

namespace pelmo::http {

// "Not Found" for 404; empty for a code without a registered phrase.
std::string_view reasonPhrase(int status);

// The code and its phrase: "404 Not Found"; the code alone when there is no phrase.
std::string statusText(int status);

}  // namespace pelmo::http
