#pragma once
// Staged rollouts: a release whose manifest names a share of machines is taken automatically
// only by that share, decided per machine from its id and the release's version, so the same
// machines go first for one release and a larger share keeps the machines a smaller one had.
// A check a page asks for is not staged.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo::update {

// The machine's place for `version`: from 0 up to (not including) 100.
double rolloutPlace(std::string_view machineId, std::string_view version);

// Whether the machine takes the release: no share, or a place below the share. A machine
// without an id takes a staged release only at 100.
bool takesRelease(const std::optional<double>& share, std::string_view machineId, std::string_view version);

// The first line of the machine-id file (at most 256 bytes); empty when there is none.
std::string readMachineId(const std::filesystem::path& file);

}  // namespace pelmo::update
