// Runs every case of the web-platform-tests URL parsing data and percent-encoding data.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pelmo/testing/test_data.h>
#include <pelmo/url/url.h>

namespace pelmo::url {
namespace {

nlohmann::json readJson(const std::string& name) {
  return nlohmann::json::parse(pelmo::testing::readTestData("url/" + name));
}

std::string describe(const nlohmann::json& c) {
  return "input " + c["input"].dump() + " base " + c["base"].dump();
}

TEST(UrlConformance, EveryWptParsingCase) {
  const nlohmann::json cases = readJson("urltestdata.json");
  int passed = 0, total = 0;
  for (const auto& c : cases) {
    if (c.is_string()) continue;
    ++total;
    const std::string input = c["input"].get<std::string>();
    const bool expectFailure = c.value("failure", false);
    Result<Url> parsed = c["base"].is_null() ? Url::parse(input)
                                             : Url::parse(input, c["base"].get<std::string>());
    std::string mismatch;
    if (expectFailure) {
      if (parsed) mismatch = "parsed as " + parsed->href() + " but must fail";
    } else if (!parsed) {
      mismatch = "failed with \"" + parsed.error() + "\"";
    } else {
      const Url& url = *parsed;
      const std::pair<const char*, std::string> components[] = {
          {"href", url.href()},         {"protocol", url.protocol()}, {"username", url.username()},
          {"password", url.password()}, {"host", url.host()},         {"hostname", url.hostname()},
          {"port", url.port()},         {"pathname", url.pathname()}, {"search", url.search()},
          {"hash", url.hash()},         {"origin", url.origin()}};
      for (const auto& [name, actual] : components) {
        if (!c.contains(name)) continue;
        const std::string expected = c[name].get<std::string>();
        if (actual != expected) mismatch += std::string(name) + " \"" + actual + "\" != \"" + expected + "\"; ";
      }
    }
    EXPECT_TRUE(mismatch.empty()) << describe(c) << ": " << mismatch;
    if (mismatch.empty()) ++passed;
  }
  std::printf("WPT URL cases: %d of %d passed\n", passed, total);
}

// The data is for form submission in several encodings; the UTF-8 column is what the parser
// gives a query and a fragment.
TEST(UrlConformance, PercentEncodingUtf8Cases) {
  const nlohmann::json cases = readJson("percent-encoding.json");
  for (const auto& c : cases) {
    if (c.is_string()) continue;
    const std::string input = c["input"].get<std::string>();
    const std::string expected = c["output"]["utf-8"].get<std::string>();
    auto url = Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->search(), "?" + expected) << input;
    EXPECT_EQ(url->hash(), "#" + expected) << input;
  }
}

}  // namespace
}  // namespace pelmo::url
