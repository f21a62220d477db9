#pragma once
// Operating-system failures as the page sees them: the system's description of the error
// number, then " (os error N)", with nothing in front.

#include <string>

namespace pelmo::process {

// "No such file or directory (os error 2)" for ENOENT.
std::string osErrorText(int errorNumber);

}  // namespace pelmo::process
