/*
 * Checks Ed25519 signatures over a message given whole or in pieces. Both routes end in
 * checkSignatures, which gets the bytes themselves for a legacy signature and their 64-byte hash
 * for a prehashed one. The streaming route keeps its progress in State: the constructor fills it,
 * update() adds to it, and finish() settles the outcome once and stores it. Reading errors wait in
 * State until finish() is called.
 */
#include <pelmo/minisign/verify.h>

#include <optional>
#include <vector>

#include "sodium_init.h"

namespace pelmo::minisign {
namespace {

// Rebuilds the signed message in the order the signer used, the 64 signature bytes and then the
// trusted comment without its prefix. Another order would make each valid file fail.
bool checkGlobalSignature(const PublicKey& key, const Signature& signature) {
  std::vector<std::uint8_t> signed_;
  signed_.reserve(signature.signature.size() + signature.trustedComment.size());
  signed_.insert(signed_.end(), signature.signature.begin(), signature.signature.end());
  signed_.insert(signed_.end(), signature.trustedComment.begin(), signature.trustedComment.end());
  return crypto_sign_verify_detached(signature.globalSignature.data(), signed_.data(),
                                     signed_.size(), key.key.data()) == 0;
}

// Checks the package signature over `message` (the bytes, or their BLAKE2b-512 hash) and the
// global signature over the signature and trusted comment.
Result<void> checkSignatures(const PublicKey& key, const Signature& signature,
                             const std::uint8_t* message, std::size_t size) {
  // Compared first so that a wrong key gets its own text instead of a general verification
  // failure.
  if (signature.keyId != key.keyId) return fail(std::string(kDifferentKey));
  if (crypto_sign_verify_detached(signature.signature.data(), message, size, key.key.data()) != 0 ||
      !checkGlobalSignature(key, signature)) {
    return fail(std::string(kVerificationFailed));
  }
  return {};
}

}  // namespace

Result<void> verify(const PublicKey& key, const Signature& signature,
                    std::span<const std::uint8_t> bytes) {
  ensureSodium();
  if (signature.algorithm == SignatureAlgorithm::Legacy) {
    return checkSignatures(key, signature, bytes.data(), bytes.size());
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
  return checkSignatures(key, signature, hash.data(), hash.size());
}

Result<void> verify(std::string_view pubkeyBase64, std::string_view signatureBase64,
                    std::span<const std::uint8_t> bytes) {
  // The key is read before the signature, so when both are malformed the key's error is the one
  // reported.
  auto key = decodePublicKey(pubkeyBase64);
  if (!key.ok()) return fail(key.error());
  auto signature = decodeSignature(signatureBase64);
  if (!signature.ok()) return fail(signature.error());
  return verify(*key, *signature, bytes);
}

// While `error` is set, the key, signature and hash state are not usable; update() and finish()
// test it before touching them.
struct StreamVerifier::State {
  std::string error;  // from reading key or signature; empty when both were read
  PublicKey key;
  Signature signature;
  crypto_generichash_state hash;
  std::vector<std::uint8_t> message;  // legacy signatures only
  std::optional<Result<void>> outcome;  // set by the first finish()
};

StreamVerifier::StreamVerifier(std::string_view pubkeyBase64, std::string_view signatureBase64)
    : state_(std::make_unique<State>()) {
  ensureSodium();
  auto key = decodePublicKey(pubkeyBase64);
  if (!key.ok()) {
    state_->error = key.error();
    return;
  }
  auto signature = decodeSignature(signatureBase64);
  if (!signature.ok()) {
    state_->error = signature.error();
    return;
  }
  state_->key = *key;
  state_->signature = std::move(signature).value();
  // The length given here must equal the one passed to crypto_generichash_final, since BLAKE2b
  // mixes it into the starting state.
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

StreamVerifier::~StreamVerifier() = default;
// Moving leaves the source with a null state_: it may then be destroyed or assigned to, but
// update() and finish() would dereference null.
StreamVerifier::StreamVerifier(StreamVerifier&&) noexcept = default;
StreamVerifier& StreamVerifier::operator=(StreamVerifier&&) noexcept = default;

void StreamVerifier::update(std::span<const std::uint8_t> piece) {
  if (!state_->error.empty() || state_->outcome || piece.empty()) return;
  if (state_->signature.algorithm == SignatureAlgorithm::Legacy) {
    // Memory grows with the whole message here, while the hashing branch keeps a fixed-size state.
    state_->message.insert(state_->message.end(), piece.begin(), piece.end());
  } else {
    crypto_generichash_update(&state_->hash, piece.data(), piece.size());
  }
}

Result<void> StreamVerifier::finish() {
  if (!state_->error.empty()) return fail(state_->error);
  // The hash state can be finalised only once and the kept message is released after its check, so
  // later calls must answer from the stored outcome.
  if (!state_->outcome) {
    if (state_->signature.algorithm == SignatureAlgorithm::Legacy) {
      state_->outcome = checkSignatures(state_->key, state_->signature, state_->message.data(),
                                        state_->message.size());
      state_->message = {};
    } else {
      std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
      crypto_generichash_final(&state_->hash, hash.data(), hash.size());
      state_->outcome = checkSignatures(state_->key, state_->signature, hash.data(), hash.size());
    }
  }
  return *state_->outcome;
}

}  // namespace pelmo::minisign
