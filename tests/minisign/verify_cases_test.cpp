// Every case of the shared minisign data (made with the minisign tool), through both the
// one-shot and the streaming verifier.
#include <pelmo/minisign/base64.h>
#include <pelmo/minisign/verify.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_files.h"

namespace {

using pelmo::test::minisignData;
using pelmo::test::readBytes;
using pelmo::test::readText;

struct Case {
  std::string name;
  std::string pubkey;
  std::string signature;
  std::vector<std::uint8_t> payload;
  std::string expected;
};

std::vector<Case> loadCases() {
  auto json = nlohmann::json::parse(readText(minisignData() / "cases.json"));
  std::vector<Case> cases;
  for (const auto& c : json.at("cases")) {
    cases.push_back({c.at("name"), c.at("pubkey_base64"), c.at("signature_base64"),
                     readBytes(minisignData() / c.at("payload").get<std::string>()),
                     c.at("expected")});
  }
  return cases;
}

// The exact text for an outcome. An outer string that is not base64 at all fails in the
// base64 decoder, before any minisign parsing, with the decoder's own text.
std::string expectedText(const Case& c) {
  if (c.expected == "different key") return std::string(pelmo::minisign::kDifferentKey);
  if (c.expected == "verification failed") return std::string(pelmo::minisign::kVerificationFailed);
  if (c.expected == "unsupported algorithm") return std::string(pelmo::minisign::kUnsupportedAlgorithm);
  if (c.expected == "invalid encoding") {
    if (c.name == "signature_outer_base64_invalid") return "Invalid base64 symbol 42 at offset 12";
    return std::string(pelmo::minisign::kInvalidEncoding);
  }
  EXPECT_EQ(c.expected, "ok") << "unknown outcome in " << c.name;
  return {};
}

TEST(MinisignCases, EveryCaseGivesItsOutcomeAndText) {
  auto cases = loadCases();
  ASSERT_EQ(cases.size(), 16u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = pelmo::minisign::verify(c.pubkey, c.signature, c.payload);
    if (c.expected == "ok") {
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), expectedText(c));
    }
  }
}

TEST(MinisignCases, StreamingGivesTheSameOutcomeForEveryPieceSize) {
  for (const auto& c : loadCases()) {
    for (std::size_t pieceSize : {1u, 7u, 4096u, 1u << 20}) {
      SCOPED_TRACE(c.name + " pieces of " + std::to_string(pieceSize));
      pelmo::minisign::StreamVerifier verifier(c.pubkey, c.signature);
      std::span<const std::uint8_t> rest(c.payload);
      while (!rest.empty()) {
        auto n = std::min(pieceSize, rest.size());
        verifier.update(rest.first(n));
        rest = rest.subspan(n);
      }
      auto result = verifier.finish();
      auto again = verifier.finish();
      EXPECT_EQ(again.ok(), result.ok());
      if (c.expected == "ok") {
        EXPECT_TRUE(result.ok()) << result.error();
      } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), expectedText(c));
      }
    }
  }
}

TEST(MinisignCases, Base64FilesMatchTheFileTexts) {
  // The .b64 files are the form the program receives; they decode to the files beside them.
  for (const auto* name : {"keys/key1.pub", "keys/key2.pub", "sigs/hello.key1.prehashed.minisig",
                           "sigs/hello.key1.legacy.minisig"}) {
    std::string b64 = readText(minisignData() / (std::string(name) + ".b64"));
    while (!b64.empty() && (b64.back() == '\n' || b64.back() == '\r')) b64.pop_back();
    auto decoded = pelmo::base64::decode(b64);
    ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error();
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), readText(minisignData() / name));
  }
}

}  // namespace
