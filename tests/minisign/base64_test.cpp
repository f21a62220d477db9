/*
 * Checks the base64 codec in both directions on known pairs, then the exact error texts of the
 * strict decoder.
 */
#include <pelmo/minisign/base64.h>

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
  // The last pair reaches the slash symbol: ff fe fd splits into the six-bit values 63, 63, 59 and
  // 61, which are "//79".
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(pelmo::base64::encode(bytesOf(plain)), encoded);
    auto decoded = pelmo::base64::decode(encoded);
    ASSERT_TRUE(decoded.ok()) << encoded << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytesOf(plain)) << encoded;
  }
}

TEST(Base64, RefusesNonCanonicalInputWithExactTexts) {
  // The rows fix the order of the checks: symbols first, then length, then padding, then leftover
  // bits. "Zm9v!" has a bad length too but reports its symbol. In "Zh==" the h is value 33, binary
  // 100001, and its low four bits belong to no byte, so they must be zero, as in "Zg==".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zm9v!", "Invalid base64 symbol 33 at offset 4"},
      {"Zm 9v", "Invalid base64 symbol 32 at offset 2"},
      {"Zm9v\n", "Invalid base64 symbol 10 at offset 4"},
      {"Zm9-", "Invalid base64 symbol 45 at offset 3"},  // the URL-safe alphabet is not standard
      {"dW50cnVzdGVk*IGNvbW1lbnQ6=x", "Invalid base64 symbol 42 at offset 12"},
      {"Zm9", "Invalid base64 length 3"},
      {"Zg", "Invalid base64 length 2"},
      {"Zg=", "Invalid base64 length 3"},
      {"Z===", "Invalid base64 padding"},
      {"====", "Invalid base64 padding"},
      {"Zg==Zg==", "Invalid base64 padding"},
      {"Zm=v", "Invalid base64 padding"},
      {"Zh==", "Invalid base64 last symbol 104 at offset 1"},
      {"Zm9=", "Invalid base64 last symbol 57 at offset 2"},
  };
  for (const auto& [input, text] : cases) {
    auto decoded = pelmo::base64::decode(input);
    ASSERT_FALSE(decoded.ok()) << input;
    EXPECT_EQ(decoded.error(), text) << input;
  }
}

}  // namespace
