#pragma once
// Making minisign key pairs and signatures, in the file formats of the minisign tool, for the
// release tool and for tests. Secret keys are stored unencrypted (as `minisign -G -W` does).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <pelmo/minisign/verify.h>
#include <pelmo/support/result.h>

namespace pelmo::minisign {

struct SecretKey {
  KeyId keyId{};
  std::array<std::uint8_t, 64> key{};  // Ed25519 secret key: seed followed by public key

  PublicKey publicKey() const;
};

// A new key pair from the system's entropy source, with a random key id.
SecretKey generateSecretKey();

// "untrusted comment: minisign public key <KEY ID>\n<base64>\n", the key id in upper-case hex
// as minisign prints it.
std::string publicKeyFileText(const PublicKey& key);

// The unencrypted secret-key file text that `minisign -G -W` writes.
std::string secretKeyFileText(const SecretKey& key);

// Reads an unencrypted minisign secret-key file. Password-protected keys are refused with
// "Encrypted secret keys are not supported".
Result<SecretKey> parseSecretKey(std::string_view fileText);

struct SignOptions {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
  std::string trustedComment;  // one line
  std::string untrustedComment = "signature from minisign secret key";
};

// The signature file text for `bytes`. Comments holding a line break are refused.
Result<std::string> signatureFileText(const SecretKey& key, std::span<const std::uint8_t> bytes,
                                      const SignOptions& options);

// Upper-case hex of the key id, as minisign shows it (the 8 bytes read as a little-endian
// number, without leading zeros).
std::string keyIdHex(const KeyId& id);

}  // namespace pelmo::minisign
