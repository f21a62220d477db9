#pragma once
// UTF-8 checks and repair for bytes that arrive from outside.

#include <string>
#include <string_view>

namespace pelmo::utf8 {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValid(std::string_view bytes);

// Appends `bytes` to `out` with each maximal invalid subpart replaced by U+FFFD ("UTF-8
// decode without BOM" written back as UTF-8).
void appendReplacingInvalid(std::string& out, std::string_view bytes);
std::string replaceInvalid(std::string_view bytes);

}  // namespace pelmo::utf8
