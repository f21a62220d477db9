// Reading of key and signature texts: line handling, field sizes, algorithms, outer layer.
#include <pelmo/minisign/base64.h>
#include <pelmo/minisign/sign.h>
#include <pelmo/minisign/verify.h>

#include <gtest/gtest.h>

#include "test_files.h"

namespace {

namespace ms = pelmo::minisign;
using pelmo::test::minisignData;
using pelmo::test::readBytes;
using pelmo::test::readText;

// Adds the outer base64 layer that verify expects around a whole file text.
std::string b64(std::string_view text) {
  return pelmo::base64::encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string b64Bytes(std::vector<std::uint8_t> bytes) { return pelmo::base64::encode(bytes); }

// The search resumes behind the inserted text. Replacing "\n" by "\r\n" would otherwise find the
// newline just inserted and never end.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Keeps only lines that end in a newline: "a\nb" gives just "a". For texts that end in a newline,
// joinLines restores the input.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Replaces the base64 line `index` by the base64 of what `edit` makes of its bytes.
std::string editLine(const std::string& text, std::size_t index,
                     void (*edit)(std::vector<std::uint8_t>&)) {
  auto lines = linesOf(text);
  // at() throws for a line that does not exist, so a wrong index cannot pass for a refused input.
  auto bytes = pelmo::base64::decode(lines.at(index));
  EXPECT_TRUE(bytes.ok());
  edit(*bytes);
  lines[index] = b64Bytes(*bytes);
  return joinLines(lines);
}

// Loads a key, a prehashed signature and the payload that belong together. Each test alters one of
// the texts, so the result of check can be put down to that change.
class MinisignFormat : public ::testing::Test {
 protected:
  std::string key = readText(minisignData() / "keys/key1.pub");
  std::string signature = readText(minisignData() / "sigs/hello.key1.prehashed.minisig");
  std::vector<std::uint8_t> payload = readBytes(minisignData() / "payloads/hello.txt");

  // Folds success and failure into one string, so tables can list "ok" or an error text as the
  // expected outcome.
  std::string check(const std::string& keyText, const std::string& signatureText) {
    auto result = ms::verify(b64(keyText), b64(signatureText), payload);
    return result.ok() ? "ok" : result.error();
  }
};

TEST_F(MinisignFormat, AcceptsLineEndingVariants) {
  // In order: CRLF line ends, no newline after the last line, extra empty lines at the end, and a
  // blank before each newline of the key.
  const std::pair<std::string, std::string> variants[] = {
      {replaceAll(key, "\n", "\r\n"), replaceAll(signature, "\n", "\r\n")},
      {key.substr(0, key.size() - 1), signature.substr(0, signature.size() - 1)},
      {key + "\n\n", signature + "\n"},
      {replaceAll(key, "\n", " \n"), signature},  // blanks around a base64 line
  };
  for (const auto& [k, s] : variants) {
    EXPECT_EQ(check(k, s), "ok") << k << s;
  }
}

TEST_F(MinisignFormat, RefusesMalformedKeys) {
  // The decoded key line starts with two algorithm bytes. A wrong value in either gives the
  // unsupported-algorithm text, while one byte too few or too many gives the encoding text. A bad
  // symbol in this inner line also gives the encoding text, not the base64 decoder's own message.
  const std::pair<std::string, std::string_view> cases[] = {
      {"", ms::kInvalidEncoding},
      {"untrusted comment: only one line\n", ms::kInvalidEncoding},
      {linesOf(key)[1] + "\n", ms::kInvalidEncoding},  // key line first: the comment is line one
      {replaceAll(key, "RWRs", "RW!s"), ms::kInvalidEncoding},
      {editLine(key, 1, [](auto& b) { b.pop_back(); }), ms::kInvalidEncoding},
      {editLine(key, 1, [](auto& b) { b.push_back(0); }), ms::kInvalidEncoding},
      {editLine(key, 1, [](auto& b) { b[0] = 'X'; }), ms::kUnsupportedAlgorithm},
      {editLine(key, 1, [](auto& b) { b[1] = 'X'; }), ms::kUnsupportedAlgorithm},
  };
  for (const auto& [k, text] : cases) {
    EXPECT_EQ(check(k, signature), text) << k;
  }
}

TEST_F(MinisignFormat, AcceptsTheUpperCaseKeyAlgorithm) {
  // The key's second letter may be d or D, and the prehashed signature verifies under both.
  EXPECT_EQ(check(editLine(key, 1, [](auto& b) { b[1] = 'D'; }), signature), "ok");
}

TEST_F(MinisignFormat, RefusesMalformedSignatures) {
  auto lines = linesOf(signature);
  const std::pair<std::string, std::string_view> cases[] = {
      {"", ms::kInvalidEncoding},
      {lines[0] + "\n", ms::kInvalidEncoding},
      {joinLines({lines[0], lines[1], lines[2]}), ms::kInvalidEncoding},
      {joinLines({lines[0], lines[1], "trusted comment:no space", lines[3]}), ms::kInvalidEncoding},
      {joinLines({lines[0], lines[1], "Trusted comment: x", lines[3]}), ms::kInvalidEncoding},
      {joinLines({lines[0], lines[1], lines[2], lines[3].substr(4)}), ms::kInvalidEncoding},
      {joinLines({lines[0], lines[1], lines[2], lines[3] + "AAAA"}), ms::kInvalidEncoding},
      {editLine(signature, 1, [](auto& b) { b.pop_back(); }), ms::kInvalidEncoding},
      {editLine(signature, 1, [](auto& b) { b.push_back(0); }), ms::kInvalidEncoding},
      {editLine(signature, 1, [](auto& b) { b[0] = 'X'; }), ms::kInvalidEncoding},
      {editLine(signature, 1, [](auto& b) { b[0] = 'e'; }), ms::kInvalidEncoding},
      {editLine(signature, 1, [](auto& b) { b[1] = 'x'; }), ms::kUnsupportedAlgorithm},
      {editLine(signature, 1, [](auto& b) { b[1] = 'E'; }), ms::kUnsupportedAlgorithm},
      // The algorithm is read before the lines after it are looked at.
      {editLine(joinLines({lines[0], lines[1]}), 1, [](auto& b) { b[1] = 'x'; }),
       ms::kUnsupportedAlgorithm},
      // Changing "ED" to "Ed" keeps the format but the bytes no longer match the signature.
      {editLine(signature, 1, [](auto& b) { b[1] = 'd'; }), ms::kVerificationFailed},
      {editLine(signature, 1, [](auto& b) { b[2] ^= 1; }), ms::kDifferentKey},
      {editLine(signature, 1, [](auto& b) { b[20] ^= 1; }), ms::kVerificationFailed},
      {editLine(signature, 3, [](auto& b) { b[0] ^= 1; }), ms::kVerificationFailed},
      {joinLines({lines[0], lines[1], lines[2] + " ", lines[3]}), ms::kVerificationFailed},
  };
  for (const auto& [s, text] : cases) {
    EXPECT_EQ(check(key, s), text) << s;
  }
}

TEST_F(MinisignFormat, TheUntrustedCommentIsNotCovered) {
  auto lines = linesOf(signature);
  // Even the usual "untrusted comment:" prefix may go, since the first line is skipped by
  // position.
  lines[0] = "anything at all";
  EXPECT_EQ(check(key, joinLines(lines)), "ok");
}

TEST_F(MinisignFormat, OuterLayerFailures) {
  EXPECT_EQ(ms::verify("", b64(signature), payload).error(), ms::kInvalidEncoding);
  EXPECT_EQ(ms::verify(b64(key), "", payload).error(), ms::kInvalidEncoding);
  // Bad outer base64 keeps the decoder's own text, here for the blank (byte 32) at offset 3.
  EXPECT_EQ(ms::verify("not base64!", b64(signature), payload).error(),
            "Invalid base64 symbol 32 at offset 3");
  // The key is read first, so its failure wins over the signature's.
  EXPECT_EQ(ms::verify("", "**", payload).error(), ms::kInvalidEncoding);

  // Byte e9 opens a three-byte UTF-8 sequence, but a newline follows, so the text is malformed.
  // The error quotes the base64 string as it was passed in, hence the same b64 call in the
  // expected value.
  std::string latin1 = "untrusted comment: caf\xe9\n" + linesOf(key)[1] + "\n";
  EXPECT_EQ(ms::verify(b64(latin1), b64(signature), payload).error(), ms::notUtf8Text(b64(latin1)));
  // The two bytes land in the first line, whose content is otherwise free, so only the UTF-8 check
  // can refuse this text.
  std::string badSignature = "\xc0\x80" + signature;  // an overlong form is not UTF-8
  EXPECT_EQ(ms::verify(b64(key), b64(badSignature), payload).error(),
            ms::notUtf8Text(b64(badSignature)));
  // The wording speaks of a signature, yet the latin1 case above gets it for a key as well.
  EXPECT_EQ(ms::notUtf8Text("QUJD"),
            "The signature QUJD could not be decoded, please check if it is a valid base64 "
            "string. The signature must be the contents of the `.sig` file generated by the "
            "application packager, as a string.");
  // Well-formed UTF-8 in a comment is fine.
  std::string utf8 = "untrusted comment: caf\xc3\xa9 \xf0\x9f\x94\x91\n" + linesOf(key)[1] + "\n";
  EXPECT_EQ(check(utf8, signature), "ok");
}

TEST(MinisignSigner, SignsAndVerifiesBothAlgorithms) {
  auto secret = ms::generateSecretKey();
  std::string keyB64 = b64(ms::publicKeyFileText(secret.publicKey()));
  // Includes 0 and 255, so code that stopped at a zero byte or mishandled high values would show
  // up.
  std::vector<std::uint8_t> bytes = {1, 2, 3, 0, 255};
  for (auto algorithm : {ms::SignatureAlgorithm::Legacy, ms::SignatureAlgorithm::Prehashed}) {
    // The two blanks at the end of the trusted comment are deliberate: they are signed, so writer
    // and parser must both keep them.
    auto text = ms::signatureFileText(secret, bytes, {algorithm, "timestamp:1\tfile:x  ", "c"});
    ASSERT_TRUE(text.ok()) << text.error();
    auto parsed = ms::parseSignature(*text);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->algorithm, algorithm);
    EXPECT_EQ(parsed->trustedComment, "timestamp:1\tfile:x  ");
    EXPECT_TRUE(ms::verify(keyB64, b64(*text), bytes).ok());
    auto changed = bytes;
    // Turns the 0 into a 1 and leaves the length alone.
    changed[3] = 1;
    EXPECT_EQ(ms::verify(keyB64, b64(*text), changed).error(), ms::kVerificationFailed);
  }
  // A line break would push the later lines of the file out of place, so the signer returns an
  // error instead of a text.
  auto broken = ms::signatureFileText(secret, bytes, {ms::SignatureAlgorithm::Prehashed, "a\nb"});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "A minisign comment must be one line");
}

TEST(MinisignSigner, SecretKeyFileRoundTrips) {
  auto secret = ms::generateSecretKey();
  auto parsed = ms::parseSecretKey(ms::secretKeyFileText(secret));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->keyId, secret.keyId);
  EXPECT_EQ(parsed->key, secret.key);

  auto lines = linesOf(ms::secretKeyFileText(secret));
  auto bytes = *pelmo::base64::decode(lines[1]);
  bytes[2] = 'S';  // scrypt: password protected
  bytes[3] = 'c';
  EXPECT_EQ(ms::parseSecretKey(joinLines({lines[0], b64Bytes(bytes)})).error(),
            "Encrypted secret keys are not supported");
  // Decodes the line afresh; with the encryption mark from the case above still in place, that
  // error would come first.
  bytes = *pelmo::base64::decode(lines[1]);
  // The sum steps over three two-byte algorithm fields, a 32-byte salt, two 8-byte limits and the
  // 8-byte key id, which makes 62. The 64-byte secret key starts there with its public half in the
  // last 32 bytes, so 40 more lands on offset 102, inside that half.
  bytes[2 + 2 + 2 + 32 + 8 + 8 + 8 + 40] ^= 1;  // the stored public half
  EXPECT_EQ(ms::parseSecretKey(joinLines({lines[0], b64Bytes(bytes)})).error(),
            "Minisign secret key is inconsistent");
  EXPECT_EQ(ms::parseSecretKey("one line").error(), "Invalid encoding in minisign secret key");
}

TEST(MinisignSigner, KeyIdIsShownAsMinisignShowsIt) {
  // The id is a little-endian number, so the hex text starts with the last byte, d9. In the second
  // id the last byte 08 prints as a bare 8, while the inner 0a keeps its zero.
  ms::KeyId id = {0x6c, 0xba, 0xb5, 0xa4, 0xf1, 0x5e, 0xb6, 0xd9};
  EXPECT_EQ(ms::keyIdHex(id), "D9B65EF1A4B5BA6C");
  // No leading zeros, as the tool prints the id as a number.
  EXPECT_EQ(ms::keyIdHex({0x15, 0x7c, 0x8b, 0x0a, 0x18, 0x93, 0x51, 0x08}), "85193180A8B7C15");
  auto key = ms::parsePublicKey(readText(minisignData() / "keys/key1.pub"));
  ASSERT_TRUE(key.ok());
  // Reading a key file and writing it again must give the same bytes, comment line included.
  EXPECT_EQ(ms::publicKeyFileText(*key), readText(minisignData() / "keys/key1.pub"));
}

}  // namespace
