/*
 * Checks version parsing, printing and ordering, first against lists of strings in a shared JSON
 * data file and then against cases written out here. The data-driven tests fetch their list
 * through one cached document and refuse an empty list where noted, since a loop over nothing
 * would pass. Two orders are kept apart throughout: precedence, which ignores build metadata, and
 * the full comparison, which uses it to break ties and agrees with equality. Parsing failures are
 * compared by their complete text, so rewording an error means changing the tables here.
 */
#include <pelmo/semver/semver.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pelmo/testing/test_data.h>

namespace {

using pelmo::semver::compare;
using pelmo::semver::comparePrecedence;
using pelmo::semver::parse;
using pelmo::semver::Version;

// The file is read and parsed on the first call and kept for the rest of the run. Callers get a
// const document, where indexing cannot add a missing key, so each list name used below must exist
// in the file.
const nlohmann::json& vectors() {
  static const nlohmann::json data = nlohmann::json::parse(pelmo::testing::readTestData("semver/semver.json"));
  return data;
}

// For strings that are expected to parse. A function that returns a value cannot use ASSERT, so a
// failure is recorded and a default Version returned; the test goes on, already marked as failed.
Version parsed(const std::string& text) {
  auto result = parse(text);
  EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : result.error());
  return result.ok() ? result.value() : Version{};
}

TEST(SemverConformance, ValidStringsParseAndPrintBackUnchanged) {
  // An empty or emptied list would let the loop below succeed without checking anything.
  ASSERT_FALSE(vectors()["valid"].empty());
  for (const auto& item : vectors()["valid"]) {
    const auto text = item.get<std::string>();
    auto result = parse(text);
    // The streamed message is evaluated only when the check fails, so error() is read only when
    // there is an error. ASSERT stops here because the next line uses the value.
    ASSERT_TRUE(result.ok()) << text << ": " << result.error();
    EXPECT_EQ(result->toString(), text);
  }
}

TEST(SemverConformance, InvalidStringsAreRejected) {
  ASSERT_FALSE(vectors()["invalid"].empty());
  for (const auto& item : vectors()["invalid"]) {
    const auto text = item.get<std::string>();
    auto result = parse(text);
    EXPECT_FALSE(result.ok()) << text << " parsed as " << (result.ok() ? result->toString() : "");
  }
}

TEST(SemverConformance, OrderedPairsRankLowerThenHigher) {
  ASSERT_FALSE(vectors()["ordered"].empty());
  for (const auto& pair : vectors()["ordered"]) {
    const auto lowText = pair[0].get<std::string>();
    const auto highText = pair[1].get<std::string>();
    SCOPED_TRACE(lowText + " < " + highText);
    const Version low = parsed(lowText);
    const Version high = parsed(highText);
    // Each pair is checked in both directions and through both orders: a difference in precedence
    // must also decide the full comparison behind `<` and `>`.
    EXPECT_TRUE(comparePrecedence(low, high) < 0);
    EXPECT_TRUE(comparePrecedence(high, low) > 0);
    EXPECT_TRUE(low < high);
    EXPECT_TRUE(high > low);
  }
}

TEST(SemverConformance, BuildMetadataOnlyPairsSharePrecedenceButStayOrdered) {
  ASSERT_FALSE(vectors()["equal_precedence"].empty());
  for (const auto& pair : vectors()["equal_precedence"]) {
    const Version a = parsed(pair[0].get<std::string>());
    const Version b = parsed(pair[1].get<std::string>());
    SCOPED_TRACE(a.toString() + " ~ " + b.toString());
    EXPECT_TRUE(comparePrecedence(a, b) == 0);
    EXPECT_TRUE(compare(a, b) != 0);
    // `0 <=> x` reverses an ordering, less becoming greater, so this requires that swapping the
    // operands swaps the answer.
    EXPECT_EQ(compare(a, b), 0 <=> compare(b, a));
  }
}

TEST(SemverConformance, GrammaticallyValidButTooLargeNumbersAreAnError) {
  for (const auto& item : vectors()["valid_but_exceeds_64bit"]) {
    auto result = parse(item.get<std::string>());
    ASSERT_FALSE(result.ok());
    // The text names the major number, so each entry of this list has to overflow in its first
    // component; the other two positions are covered by the error table further down.
    EXPECT_EQ(result.error(), "major version number does not fit in 64 bits");
  }
}

TEST(SemverParse, NumbersUpTo64BitsAreAccepted) {
  // 18446744073709551615 is 2^64 - 1, the largest value that fits; one more is an error in the
  // table below.
  auto max = parse("18446744073709551615.18446744073709551615.18446744073709551615");
  ASSERT_TRUE(max.ok()) << max.error();
  EXPECT_EQ(max->major, UINT64_MAX);
  EXPECT_EQ(max->patch, UINT64_MAX);
  // Pre-release and build identifiers have no width limit.
  EXPECT_TRUE(parse("1.0.0-99999999999999999999999+00000000000000000000000").ok());
}

TEST(SemverParse, ComponentsAreExposed) {
  // The first hyphen opens the pre-release part and the later one belongs to the identifier `1-x`.
  // `007` keeps its zeros, which build metadata allows and a numeric pre-release identifier does
  // not.
  const Version v = parsed("1.22.333-rc.1-x+build.007");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 22u);
  EXPECT_EQ(v.patch, 333u);
  EXPECT_EQ(v.preRelease, (std::vector<std::string>{"rc", "1-x"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"build", "007"}));
}

struct ErrorCase {
  const char* input;
  const char* error;
};

// The rows fix where an error is noticed: `x.1.2` fails while a number is being read, `1x.2.3`
// after one was complete. Bytes that cannot be printed appear as hexadecimal escapes, and for a
// two-byte character only the first byte is named.
TEST(SemverParse, ErrorTextsNameThePlaceAndTheCause) {
  const ErrorCase cases[] = {
      {"", "empty version string"},
      {"x.1.2", "unexpected character 'x' while parsing major version number"},
      {"1", "unexpected end of input while parsing minor version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"1.2", "unexpected end of input while parsing patch version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"1.y.2", "unexpected character 'y' while parsing minor version number"},
      {"1.2.-", "unexpected character '-' while parsing patch version number"},
      {"1x.2.3", "unexpected character 'x' after major version number"},
      {"1.2x.3", "unexpected character 'x' after minor version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"01.1.1", "invalid leading zero in major version number"},
      {"1.00.1", "invalid leading zero in minor version number"},
      {"1.1.01", "invalid leading zero in patch version number"},
      {"18446744073709551616.0.0", "major version number does not fit in 64 bits"},
      {"0.18446744073709551616.0", "minor version number does not fit in 64 bits"},
      {"0.0.99999999999999999999", "patch version number does not fit in 64 bits"},
      {"1.2.3-", "empty identifier in pre-release version"},
      {"1.2.3-a..b", "empty identifier in pre-release version"},
      {"1.2.3-a.", "empty identifier in pre-release version"},
      {"1.2.3-+b", "empty identifier in pre-release version"},
      {"1.2.3-0123", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a_b", "unexpected character '_' in pre-release version"},
      {"1.2.3+", "empty identifier in build metadata"},
      {"1.2.3+.1", "empty identifier in build metadata"},
      {"1.2.3+a+b", "unexpected character '+' in build metadata"},
      {"1.2.3-a+b+c", "unexpected character '+' in build metadata"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"1.2.3-\xC3\xA9", "unexpected character '\\xC3' in pre-release version"},
      {"1.2.3\n", "unexpected character '\\x0A' after patch version number"},
  };
  for (const auto& c : cases) {
    auto result = parse(c.input);
    ASSERT_FALSE(result.ok()) << c.input;
    EXPECT_EQ(result.error(), c.error) << c.input;
  }
}

TEST(SemverOrder, BuildMetadataBreaksTiesIdentifierByIdentifier) {
  // Each version ranks below the next; precedence is the same for all of them.
  const char* chain[] = {"1.0.0", "1.0.0+0", "1.0.0+1", "1.0.0+2", "1.0.0+10", "1.0.0+10.a", "1.0.0+A", "1.0.0+a", "1.0.0+a.1"};
  // Compares neighbours, with `i + 1` as the bound so that the last element is never the lower
  // one. The chain covers no metadata before some, 2 before 10 by value, numbers before letters,
  // `A` before `a` by byte, and a shorter list before its extension.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    const Version low = parsed(chain[i]);
    const Version high = parsed(chain[i + 1]);
    SCOPED_TRACE(std::string(chain[i]) + " < " + chain[i + 1]);
    EXPECT_TRUE(comparePrecedence(low, high) == 0);
    EXPECT_TRUE(low < high);
    EXPECT_TRUE(high > low);
  }
}

TEST(SemverOrder, EquivalentExactlyWhenEqual) {
  EXPECT_TRUE(compare(parsed("1.0.0+1"), parsed("1.0.0+1")) == 0);
  EXPECT_TRUE(parsed("1.0.0+1") == parsed("1.0.0+1"));
  // Same value, different text: not the same version.
  EXPECT_TRUE(compare(parsed("1.0.0+01"), parsed("1.0.0+1")) != 0);
  EXPECT_FALSE(parsed("1.0.0+01") == parsed("1.0.0+1"));
  // Requires only that the two directions are opposite, leaving open which of `01` and `1` ranks
  // first.
  EXPECT_EQ(compare(parsed("1.0.0+01"), parsed("1.0.0+1")), 0 <=> compare(parsed("1.0.0+1"), parsed("1.0.0+01")));
}

TEST(SemverOrder, WideNumericIdentifiersCompareByValue) {
  // The right side has one digit more but starts with 1, so comparing as text would rank it below
  // the nines. In the next line a leading zero is added, which must not count towards the length.
  EXPECT_TRUE(parsed("1.0.0-99999999999999999999") < parsed("1.0.0-100000000000000000000"));
  EXPECT_TRUE(parsed("1.0.0+99999999999999999999") < parsed("1.0.0+0100000000000000000000"));
  // 18446744073709551616 is 2^64 and would wrap to 0 in a 64-bit integer, ranking below its
  // neighbour instead of above.
  EXPECT_TRUE(parsed("1.0.0-18446744073709551616") > parsed("1.0.0-18446744073709551615"));
}

}  // namespace
