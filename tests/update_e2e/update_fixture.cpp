#include "update_fixture.h"

#include <cstdlib>
#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include <pelmo/minisign/base64.h>

namespace pelmo::update_e2e {

std::string base64Text(std::string_view text) {
  return base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TestKey::TestKey() : key_(minisign::generateSecretKey()) {}

TestKey::TestKey(const std::filesystem::path& secretKeyFile) {
  auto parsed = minisign::parseSecretKey(readFile(secretKeyFile));
  if (!parsed) throw std::runtime_error(secretKeyFile.string() + ": " + parsed.error());
  key_ = parsed.value();
}

std::string TestKey::pubkey() const { return base64Text(minisign::publicKeyFileText(key_.publicKey())); }

std::string TestKey::sign(const std::vector<std::uint8_t>& bytes) const {
  auto text = minisign::signatureFileText(key_, bytes,
                                          {minisign::SignatureAlgorithm::Prehashed, "timestamp:1\tfile:update.tar.gz",
                                           "signature from the update test key"});
  // A signing failure becomes an exception, so no manifest is built without a signature.
  if (!text) throw std::runtime_error(text.error());
  return base64Text(text.value());
}

void writeFile(const std::filesystem::path& path, std::string_view text, std::filesystem::perms perms) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the permissions change.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  std::filesystem::permissions(path, perms);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  // A file that can't be opened gives an empty string, just like an empty file.
  text << file.rdbuf();
  return text.str();
}

std::string flatManifest(std::string_view version, std::string_view url, std::string_view signature) {
  return nlohmann::json{{"version", version},
                        {"notes", "Arreglos de caja"},
                        {"pub_date", "2026-12-01T10:00:00Z"},
                        {"url", url},
                        {"signature", signature}}
      .dump();
}

process::RunResult run(const std::string& program, const std::vector<std::string>& arguments) {
  process::RunOptions options;
  options.captureOutput = true;
  options.captureErrors = true;
  auto ran = process::runToEnd(program, arguments, options);
  if (!ran) throw std::runtime_error(program + ": " + ran.error());
  return *ran;
}

std::filesystem::path makeTempDirectory(std::string_view prefix) {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
  // afterwards holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace pelmo::update_e2e
