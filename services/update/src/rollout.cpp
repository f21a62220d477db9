#include <pelmo/update/rollout.h>

#include <cstdint>
#include <fstream>

namespace pelmo::update {

double rolloutPlace(std::string_view machineId, std::string_view version) {
  // FNV-1a over "<id>\n<version>", then a finishing mix so nearby ids spread over the range.
  std::uint64_t hash = 14695981039346656037ULL;
  auto feed = [&hash](std::string_view text) {
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 1099511628211ULL;
    }
  };
  feed(machineId);
  feed("\n");
  feed(version);
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  hash ^= hash >> 33;
  return static_cast<double>(hash % 10000) / 100.0;
}

bool takesRelease(const std::optional<double>& share, std::string_view machineId, std::string_view version) {
  if (!share) return true;
  if (*share >= 100) return true;
  if (machineId.empty()) return false;
  return rolloutPlace(machineId, version) < *share;
}

std::string readMachineId(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line(256, '\0');
  in.read(line.data(), static_cast<std::streamsize>(line.size()));
  line.resize(static_cast<std::size_t>(in.gcount()));
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
  return line;
}

}  // namespace pelmo::update
