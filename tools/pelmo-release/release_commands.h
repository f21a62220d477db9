#pragma once
// The subcommands of pelmo-release. Each takes its arguments (without the subcommand name),
// writes what it makes to `out` and its complaints to `err`, and returns the exit status.

#include <iosfwd>
#include <string>
#include <vector>

namespace pelmo::release {

using Args = std::vector<std::string>;

int pack(const Args& args, std::ostream& out, std::ostream& err);
int keygen(const Args& args, std::ostream& out, std::ostream& err);
int sign(const Args& args, std::ostream& out, std::ostream& err);
int verify(const Args& args, std::ostream& out, std::ostream& err);
int unpack(const Args& args, std::ostream& out, std::ostream& err);
int manifest(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace pelmo::release
