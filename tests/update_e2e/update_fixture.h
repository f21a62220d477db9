#pragma once
// Shared pieces of the update tests: a minisign key made for the test, signed packages,
// manifests and small file helpers.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/minisign/sign.h>
#include <pelmo/process/run.h>

namespace pelmo::update_e2e {

// Standard base64 of the text, as "pubkey" and "signature" carry minisign files.
std::string base64Text(std::string_view text);

class TestKey {
 public:
  TestKey();
  // The key of a minisign secret-key file (the package tests' key, which their helper has).
  explicit TestKey(const std::filesystem::path& secretKeyFile);
  // The "pubkey" setting for this key.
  std::string pubkey() const;
  // The manifest "signature" of `bytes` (pre-hashed, as the packager signs).
  std::string sign(const std::vector<std::uint8_t>& bytes) const;

 private:
  minisign::SecretKey key_;
};

void writeFile(const std::filesystem::path& path, std::string_view text,
               std::filesystem::perms perms = std::filesystem::perms(0644));
std::string readFile(const std::filesystem::path& path);

// A flat manifest of `version` with one package.
std::string flatManifest(std::string_view version, std::string_view url, std::string_view signature);

// Runs `program` to its end with its output and errors kept; throws when it cannot start.
process::RunResult run(const std::string& program, const std::vector<std::string>& arguments);

// A fresh directory in the system's temporary directory (where the installer works, so the
// bundle can be exchanged with its unpack directory).
std::filesystem::path makeTempDirectory(std::string_view prefix);

}  // namespace pelmo::update_e2e
