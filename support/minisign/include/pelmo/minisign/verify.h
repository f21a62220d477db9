#pragma once
// Verification of minisign signatures (Ed25519; "Ed" over the bytes themselves, "ED" over
// their BLAKE2b-512 hash). Keys and signatures arrive as the standard base64 of the whole
// text of the public-key file and of the signature file.
//
// Error texts, in the order the checks run:
//   the base64 decoder's text (see <pelmo/minisign/base64.h>) when either outer string is not
//   standard base64; kNotUtf8Text for a decoded text that is not UTF-8; kInvalidEncoding,
//   kUnsupportedAlgorithm for malformed or unknown key and signature data (key first, then
//   signature); kDifferentKey, kVerificationFailed from the check itself.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <pelmo/support/result.h>

namespace pelmo::minisign {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

// The text for a decoded key or signature that is not UTF-8, {} being the base64 input.
std::string notUtf8Text(std::string_view base64Input);

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  std::array<std::uint8_t, 2> algorithm{};  // "Ed" (or "ED")
  KeyId keyId{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm { Legacy, Prehashed };  // "Ed", "ED"

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
  KeyId keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string trustedComment;  // the third line after "trusted comment: "
  std::array<std::uint8_t, 64> globalSignature{};
};

// Parsers of the decoded file texts.
Result<PublicKey> parsePublicKey(std::string_view fileText);
Result<Signature> parseSignature(std::string_view fileText);

// Outer layer: base64 of the file text, then UTF-8, then the parser.
Result<PublicKey> decodePublicKey(std::string_view base64Text);
Result<Signature> decodeSignature(std::string_view base64Text);

Result<void> verify(const PublicKey& key, const Signature& signature,
                    std::span<const std::uint8_t> bytes);

// The whole check: key, then signature, then the bytes.
Result<void> verify(std::string_view pubkeyBase64, std::string_view signatureBase64,
                    std::span<const std::uint8_t> bytes);

// The same check over bytes that arrive in pieces. Key and signature are read when the
// verifier is made, but a failure there is only reported by finish(), so a caller that
// downloads first and verifies afterwards reports failures in the same order as verify().
// "ED" signatures hash the pieces as they come; "Ed" signatures sign the whole message, so
// for them the pieces are kept until finish(). finish() may be called again and gives the same
// outcome; pieces given after it are ignored.
class StreamVerifier {
 public:
  StreamVerifier(std::string_view pubkeyBase64, std::string_view signatureBase64);
  ~StreamVerifier();
  StreamVerifier(StreamVerifier&&) noexcept;
  StreamVerifier& operator=(StreamVerifier&&) noexcept;

  void update(std::span<const std::uint8_t> piece);
  Result<void> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pelmo::minisign
