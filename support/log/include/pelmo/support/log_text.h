#pragma once
// Text fit for a diagnostic record: addresses without what may be private in them, and text
// that came from outside made printable and short.

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmo::log {

// The address without its query string and fragment, and without user name and password:
// "https://user:pw@shop.example/caja?token=1#x" becomes "https://shop.example/caja".
std::string address(std::string_view url);

// `text` with control characters written as "\xNN" (so a record stays one line) and cut to
// `maxBytes`, "..." marking a cut.
std::string printable(std::string_view text, std::size_t maxBytes = 200);

}  // namespace pelmo::log
