#pragma once
// The checks of single values of the shop's settings that Pelmo could not use otherwise.

#include <optional>
#include <string>
#include <string_view>

namespace pelmo::config::detail {

// Why `queue` is not a CUPS queue name Pelmo accepts (the build's rule: letters, digits and
// _ . @ + -, at most 127 bytes), or nothing. Empty is accepted: the default printer.
std::optional<std::string> queueNameFault(std::string_view queue);

// Why `chord` is not a key chord that can end the program: GTK accelerator syntax with at
// least one modifier GTK knows (an unknown one GTK would skip, leaving a bare key) and a key
// named as X names its keys. Empty is accepted: no exit keys.
std::optional<std::string> keyChordFault(std::string_view chord);

}  // namespace pelmo::config::detail
