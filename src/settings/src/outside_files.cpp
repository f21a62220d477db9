#include "outside_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "packaged_files.h"

namespace pelmo::settings_tool {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBundlePlaceholder = "@PELMO_BUNDLE_DIR@";

std::string autostartEntry(const std::string& bundle) {
  std::string entry(packaged::autostartEntry);
  for (auto at = entry.find(kBundlePlaceholder); at != std::string::npos; at = entry.find(kBundlePlaceholder, at)) {
    entry.replace(at, kBundlePlaceholder.size(), bundle);
    at += bundle.size();
  }
  return entry;
}

std::optional<std::string> currentContents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Result<void> writeAtomically(const fs::path& path, const std::string& contents) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return fail("cannot make " + path.parent_path().string() + ": " + error.message());
  std::string temporary = path.string() + ".XXXXXX";
  const int descriptor = ::mkstemp(temporary.data());
  if (descriptor < 0) return fail("cannot write " + path.string() + ": " + std::strerror(errno));
  bool written = ::fchmod(descriptor, 0644) == 0;
  for (std::size_t done = 0; written && done < contents.size();) {
    const ssize_t wrote = ::write(descriptor, contents.data() + done, contents.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    written = wrote > 0;
    if (written) done += static_cast<std::size_t>(wrote);
  }
  const int writeError = errno;
  written = written && ::fsync(descriptor) == 0;
  ::close(descriptor);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int renameError = written ? errno : writeError;
    ::unlink(temporary.c_str());
    return fail("cannot write " + path.string() + ": " + std::strerror(renameError));
  }
  return {};
}

}  // namespace

std::vector<OutsideFile> outsideFiles(const config::DeploymentSettings& values, const std::string& bundle) {
  std::vector<OutsideFile> files;
  files.push_back({kAutostartEntry, values.autostart.enabled ? std::optional(autostartEntry(bundle)) : std::nullopt});
  files.push_back({kPolkitRule, values.updates.automatic ? std::optional(std::string(packaged::polkitRule)) : std::nullopt});
  return files;
}

Result<std::optional<std::string>> putInPlace(const OutsideFile& file, const fs::path& root) {
  const fs::path path = root / file.path;
  if (!file.contents) {
    std::error_code error;
    if (!fs::remove(path, error)) {
      if (error) return fail("cannot remove " + path.string() + ": " + error.message());
      return std::optional<std::string>();
    }
    return std::optional<std::string>("removed " + path.string());
  }
  if (currentContents(path) == file.contents) return std::optional<std::string>(path.string() + " is in place");
  if (auto written = writeAtomically(path, *file.contents); !written) return fail(written.error());
  return std::optional<std::string>("wrote " + path.string());
}

}  // namespace pelmo::settings_tool
