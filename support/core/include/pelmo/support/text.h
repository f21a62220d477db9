#pragma once
// Small text helpers for error messages about outside input.

#include <string>

namespace pelmo::text {

// A character as an error text shows it: printable ASCII in single quotes ('x'), any other
// byte as '\xHH'.
std::string quotedChar(char c);

}  // namespace pelmo::text
