/*
 * Checks the helpers that make text fit for a log line, then the limiter that thins out repeated
 * messages. The limiter is handed its time points, so nothing here sleeps.
 */
#include <chrono>

#include <gtest/gtest.h>

#include <pelmo/support/log_text.h>
#include <pelmo/support/rate_limit.h>

namespace pelmo::log {
namespace {

using namespace std::chrono_literals;

TEST(LogText, AddressesLoseTheirQueryFragmentAndCredentials) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://shop.example/caja?token=s3cret#top", "https://shop.example/caja"},
      {"https://user:pw@shop.example:8443/a/b?x", "https://shop.example:8443/a/b"},
      {"https://user@shop.example", "https://shop.example"},
      {"http://shop.example/mail@host/x", "http://shop.example/mail@host/x"},
      {"pelmo-app://localhost/?offline=1&from=https%3A%2F%2Fa", "pelmo-app://localhost/"},
      {"mailto:someone@example.com?subject=x", "mailto:someone@example.com"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(address(c.in), c.out) << c.in;
}

TEST(LogText, PrintableKeepsOneLineAndCutsLongText) {
  EXPECT_EQ(printable("plain text"), "plain text");
  EXPECT_EQ(printable("a\nb\r\x7f"), "a\\x0ab\\x0d\\x7f");
  EXPECT_EQ(printable(std::string(300, 'x'), 10), "xxxxxxxxxx...");
  // The limit counts output characters and an escape is not split: "ab" takes 2, the escaped
  // newline would bring it to 6, so the cut falls before it.
  EXPECT_EQ(printable("ab\ncd", 4), "ab...");
}

TEST(RateLimit, LetsABurstThroughThenOneAPeriodAndCountsTheRest) {
  RateLimit limit(3, 1s);
  const auto t0 = RateLimit::Clock::time_point{} + 100s;
  // An admitted call returns how many were held back before it, here none; a refused call returns
  // no value.
  EXPECT_EQ(limit.admit(t0), 0u);
  EXPECT_EQ(limit.admit(t0), 0u);
  EXPECT_EQ(limit.admit(t0), 0u);
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(limit.admit(t0 + 10ms).has_value());
  // This refusal joins the 1000 in the loop, which makes the 1001 reported below.
  EXPECT_FALSE(limit.admit(t0 + 500ms).has_value());
  // One period later one passes and says how many were held back.
  EXPECT_EQ(limit.admit(t0 + 1010ms), 1001u);
  EXPECT_FALSE(limit.admit(t0 + 1020ms).has_value());
  // Taking the count also clears it, so the second call gives 0.
  EXPECT_EQ(limit.takeDropped(), 1u);
  EXPECT_EQ(limit.takeDropped(), 0u);
  // A long quiet time refills the burst, not more.
  EXPECT_EQ(limit.admit(t0 + 1h), 0u);
  EXPECT_EQ(limit.admit(t0 + 1h), 0u);
  EXPECT_EQ(limit.admit(t0 + 1h), 0u);
  EXPECT_FALSE(limit.admit(t0 + 1h).has_value());
}

}  // namespace
}  // namespace pelmo::log
