/*
 * Creates Ed25519 keys with libsodium, turns them into minisign's text files and back, and signs
 * bytes. Each binary record is assembled field by field in a vector and then written as a base64
 * line. Reading a secret key goes through length, algorithm, encryption, checksum and key
 * consistency before a key is returned. Signing makes two signatures, the second covering the
 * first together with the trusted comment. Functions that generate, parse or sign make sure
 * libsodium is initialised first.
 */
#include <pelmo/minisign/sign.h>

#include <algorithm>
#include <vector>

#include <pelmo/minisign/base64.h>

#include "sodium_init.h"

namespace pelmo::minisign {
namespace {

// Layout of a minisign secret key: signature algorithm, key-derivation algorithm, checksum
// algorithm, KDF salt and limits (unused when unencrypted), key id, secret key, checksum.
constexpr std::size_t kSecretKeySize = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
// The key id starts at byte 54, the key at 62 and the checksum at 126, for 158 bytes in all.
// Writer and parser share these offsets.
constexpr std::size_t kKeyIdOffset = 2 + 2 + 2 + 32 + 8 + 8;
constexpr std::size_t kKeyOffset = kKeyIdOffset + 8;
constexpr std::size_t kChecksumOffset = kKeyOffset + 64;

// BLAKE2b with a 32-byte result over the algorithm bytes, the key id and the whole secret key, in
// that order. parseSecretKey compares it with a stored checksum that is not zero.
std::array<std::uint8_t, 32> secretKeyChecksum(const SecretKey& key) {
  std::array<std::uint8_t, 32> checksum{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, checksum.size());
  const std::uint8_t algorithm[2] = {'E', 'd'};
  crypto_generichash_update(&state, algorithm, 2);
  crypto_generichash_update(&state, key.keyId.data(), key.keyId.size());
  crypto_generichash_update(&state, key.key.data(), key.key.size());
  crypto_generichash_final(&state, checksum.data(), checksum.size());
  return checksum;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

PublicKey SecretKey::publicKey() const {
  PublicKey pk;
  pk.algorithm = {'E', 'd'};
  pk.keyId = keyId;
  // Copies the stored second half and derives nothing, so it relies on the two halves belonging
  // together; parseSecretKey checks that for keys read from a file.
  std::copy_n(key.begin() + 32, 32, pk.key.begin());
  return pk;
}

SecretKey generateSecretKey() {
  ensureSodium();
  SecretKey key;
  // libsodium writes the public key here and also into the last 32 bytes of the secret key, so
  // this copy can be dropped.
  std::array<std::uint8_t, 32> publicKey{};
  crypto_sign_keypair(publicKey.data(), key.key.data());
  randombytes_buf(key.keyId.data(), key.keyId.size());
  return key;
}

std::string keyIdHex(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Walks from the last byte, the most significant one: an id of 34 12 followed by six zero bytes
  // gives "0000000000001234", shortened below to "1234". An id of zeros gives "0".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 15];
  }
  // minisign prints the number without leading zeros.
  const auto first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

std::string publicKeyFileText(const PublicKey& key) {
  std::vector<std::uint8_t> bytes(key.algorithm.begin(), key.algorithm.end());
  bytes.insert(bytes.end(), key.keyId.begin(), key.keyId.end());
  bytes.insert(bytes.end(), key.key.begin(), key.key.end());
  return "untrusted comment: minisign public key " + keyIdHex(key.keyId) + "\n" +
         base64::encode(bytes) + "\n";
}

std::string secretKeyFileText(const SecretKey& key) {
  // Starting from zeros matters: bytes 2 and 3 left at zero mark the key as unencrypted, which is
  // what parseSecretKey tests.
  std::vector<std::uint8_t> bytes(kSecretKeySize, 0);
  bytes[0] = 'E';
  bytes[1] = 'd';
  bytes[4] = 'B';
  bytes[5] = '2';
  std::copy(key.keyId.begin(), key.keyId.end(), bytes.begin() + kKeyIdOffset);
  std::copy(key.key.begin(), key.key.end(), bytes.begin() + kKeyOffset);
  // The unencrypted keys minisign writes carry a zero checksum; so do these.
  std::string text = "untrusted comment: minisign encrypted secret key\n" + base64::encode(bytes) + "\n";
  // sodium_memzero is used because a plain fill just before the memory is freed may be optimised
  // away.
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}

Result<SecretKey> parseSecretKey(std::string_view fileText) {
  ensureSodium();
  std::size_t lineEnd = fileText.find('\n');
  if (lineEnd == std::string_view::npos) return fail("Invalid encoding in minisign secret key");
  // The first line is skipped whatever it says, and text after the second is ignored. A carriage
  // return at the end of the key line is tolerated.
  std::string_view line = fileText.substr(lineEnd + 1);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto bytes = base64::decode(line);
  // The exact size is checked first, so the fixed offsets below stay inside the vector.
  if (!bytes.ok() || bytes->size() != kSecretKeySize) {
    return fail("Invalid encoding in minisign secret key");
  }
  const auto& b = *bytes;
  if (b[0] != 'E' || b[1] != 'd' || b[4] != 'B' || b[5] != '2') {
    return fail("Unsupported minisign secret key algorithm");
  }
  if (b[2] != 0 || b[3] != 0) return fail("Encrypted secret keys are not supported");

  SecretKey key;
  std::copy_n(b.begin() + kKeyIdOffset, 8, key.keyId.begin());
  std::copy_n(b.begin() + kKeyOffset, 64, key.key.begin());
  std::array<std::uint8_t, 32> stored{};
  std::copy_n(b.begin() + kChecksumOffset, 32, stored.begin());
  // A zero checksum is accepted as absent, since secretKeyFileText writes one; a checksum with a
  // byte set must match.
  bool zeroChecksum = std::all_of(stored.begin(), stored.end(), [](auto v) { return v == 0; });
  if (!zeroChecksum && stored != secretKeyChecksum(key)) {
    return fail("Minisign secret key checksum mismatch");
  }
  // The public half stored in the key must be the one its seed gives.
  std::array<std::uint8_t, 32> derived{};
  std::array<std::uint8_t, 64> scratch{};
  // publicKey() and signing both use the stored public half. With a half that does not fit the
  // seed, the signatures made would not verify.
  crypto_sign_seed_keypair(derived.data(), scratch.data(), key.key.data());
  sodium_memzero(scratch.data(), scratch.size());
  if (!std::equal(derived.begin(), derived.end(), key.key.begin() + 32)) {
    return fail("Minisign secret key is inconsistent");
  }
  return key;
}

Result<std::string> signatureFileText(const SecretKey& key, std::span<const std::uint8_t> bytes,
                                      const SignOptions& options) {
  ensureSodium();
  // The signature file is split by lines, so a break inside a comment would shift the lines after
  // it.
  if (hasLineBreak(options.trustedComment) || hasLineBreak(options.untrustedComment)) {
    return fail("A minisign comment must be one line");
  }
  const bool prehashed = options.algorithm == SignatureAlgorithm::Prehashed;
  std::array<std::uint8_t, 64> signature{};
  if (prehashed) {
    // The prehashed form signs the 64-byte hash, not the bytes, which lets a verifier work through
    // a stream without keeping it.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
    crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), key.key.data());
  } else {
    crypto_sign_detached(signature.data(), nullptr, bytes.data(), bytes.size(), key.key.data());
  }

  // The second byte tells a verifier which form was signed. With the key id and signature the line
  // holds 2 + 8 + 64 = 74 bytes.
  std::vector<std::uint8_t> signatureLine = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
  signatureLine.insert(signatureLine.end(), key.keyId.begin(), key.keyId.end());
  signatureLine.insert(signatureLine.end(), signature.begin(), signature.end());

  // Signing the signature and trusted comment together binds them: a comment taken from another
  // file fails the check. The untrusted comment is covered by neither signature.
  std::vector<std::uint8_t> globalMessage(signature.begin(), signature.end());
  globalMessage.insert(globalMessage.end(), options.trustedComment.begin(),
                       options.trustedComment.end());
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, globalMessage.data(), globalMessage.size(),
                       key.key.data());

  return "untrusted comment: " + options.untrustedComment + "\n" + base64::encode(signatureLine) +
         "\ntrusted comment: " + options.trustedComment + "\n" + base64::encode(global) + "\n";
}

}  // namespace pelmo::minisign
