/*
 * Tests the RFC 3339 parser and formatter from both ends. A JSON suite decides which strings are
 * valid, and tables then pin the parsed fields, the leap-second rule, the exact error texts and
 * the canonical output. The format cases go through the parser first, so a parser fault can show
 * up there too; the refused values are built directly as DateTime, since the parser would not
 * produce them.
 */
#include <pelmo/datetime/rfc3339.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pelmo/testing/test_data.h>

namespace {

using pelmo::datetime::DateTime;
using pelmo::datetime::formatRfc3339;
using pelmo::datetime::parseRfc3339;

TEST(Rfc3339Conformance, StringCasesOfTheDateTimeSuite) {
  const auto groups = nlohmann::json::parse(pelmo::testing::readTestData("datetime/date-time.json"));
  int strings = 0;
  for (const auto& group : groups) {
    for (const auto& test : group["tests"]) {
      // Entries whose data is not a string cannot be handed to the parser, so they are left out
      // and not counted.
      if (!test["data"].is_string()) continue;
      ++strings;
      const auto text = test["data"].get<std::string>();
      auto result = parseRfc3339(text);
      EXPECT_EQ(result.ok(), test["valid"].get<bool>())
          << test["description"].get<std::string>() << ": " << text << (result.ok() ? "" : " -> " + result.error());
    }
  }
  // Without this, a data file with no string cases would let the test pass having checked nothing.
  EXPECT_GT(strings, 0);
}

TEST(Rfc3339Parse, FieldsOffsetAndFractionAreKept) {
  auto t = parseRfc3339("1990-12-31T15:59:50.123-08:00");
  ASSERT_TRUE(t.ok()) << t.error();
  // The fields keep the local time as written instead of being converted to UTC; the offset is
  // held in signed minutes, so -08:00 is -480.
  EXPECT_EQ(*t, (DateTime{1990, 12, 31, 15, 59, 50, 123'000'000, -480}));
  auto fine = parseRfc3339("1985-04-12T00:59:59.999999999999999Z");
  ASSERT_TRUE(fine.ok());
  // Digits after the ninth are cut off, not rounded; rounding up would carry into the next second.
  EXPECT_EQ(fine->nanosecond, 999'999'999u);
  auto east = parseRfc3339("1937-01-01T12:00:27.87+00:20");
  ASSERT_TRUE(east.ok());
  EXPECT_EQ(east->offsetMinutes, 20);
  // The fraction is scaled by its position, so .87 means 870,000,000 ns and not 87.
  EXPECT_EQ(east->nanosecond, 870'000'000u);
}

TEST(Rfc3339Parse, LeapSecondOnlyAtTheEndOfAUtcMonth) {
  // Second 60 is judged after the offset is taken off: 05:29 at +05:30 on 1 March 2000 is 23:59
  // UTC on 29 February, the last day of that month. The rule looks only at the calendar, not at a
  // list of real leap seconds, so 2016-02-29 passes.
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"1998-12-31T23:59:60Z", true},
      {"2015-06-30T23:59:60Z", true},
      {"2016-02-29T23:59:60Z", true},
      {"1998-12-31T15:59:60.123-08:00", true},
      {"1999-01-01T00:59:60+01:00", true},   // 23:59:60 UTC the day before
      {"2000-03-01T05:29:60+05:30", true},   // 2000-02-29, a leap year
      {"1998-12-30T23:59:60Z", false},
      {"2015-02-28T23:59:60-00:01", false},  // 00:00 UTC on 1 March
      {"1998-12-31T23:59:60+01:00", false},  // 22:59 UTC
      {"1999-02-28T23:59:60Z", true},
      {"2000-02-28T23:59:60Z", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseRfc3339(c.text).ok(), c.valid) << c.text;
  }
}

TEST(Rfc3339Parse, ErrorTextsNameTheFieldAndTheCause) {
  // Texts are compared in full, so rewording a message means changing this table. Month and day
  // take exactly two digits, which is why "1963-6-19" fails on the '-' while parsing the month.
  // Bytes that do not print appear as \xHH.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "unexpected end of input while parsing year"},
      {"19x3-06-19T08:30:06Z", "unexpected character 'x' while parsing year"},
      {"+11963-06-19T08:30:06Z", "unexpected character '+' while parsing year"},
      {"1963", "unexpected end of input, expected '-' after year"},
      {"1963/06/19T08:30:06Z", "unexpected character '/', expected '-' after year"},
      {"1963-6-19T08:30:06Z", "unexpected character '-' while parsing month"},
      {"1963-13-19T08:30:06Z", "month out of range"},
      {"1963-00-19T08:30:06Z", "month out of range"},
      {"1990-02-31T15:59:59Z", "day out of range"},
      {"1900-02-29T15:59:59Z", "day out of range"},
      {"1963-06-1\xE0\xA7\xAAT00:00:00Z", "unexpected character '\\xE0' while parsing day"},
      {"1963-06-19 08:30:06Z", "unexpected character ' ', expected 'T' after day"},
      {"1963-06-19", "unexpected end of input, expected 'T' after day"},
      {"1990-12-31T24:00:00Z", "hour out of range"},
      {"1990-12-31T15:60:00Z", "minute out of range"},
      {"1998-12-31T23:59:61Z", "second out of range"},
      {"1998-12-31T23:58:60Z", "leap second not at 23:59:60 UTC on the last day of a month"},
      {"1990-12-31T15:59", "unexpected end of input, expected ':' after minute"},
      {"1990-12-31T15:59:59", "unexpected end of input, expected 'Z' or an offset"},
      {"1990-12-31T15:59:59.Z", "unexpected character 'Z' while parsing fraction"},
      {"1990-12-31T15:59:59.", "unexpected end of input while parsing fraction"},
      {"1990-12-31T15:59:59 Z", "unexpected character ' ', expected 'Z' or an offset"},
      {"1990-12-31T15:59:59-24:00", "offset hour out of range"},
      {"1990-12-31T10:00:00+10:60", "offset minute out of range"},
      {"1985-04-12T23:20:50+01", "unexpected end of input, expected ':' after offset hour"},
      {"1985-04-12T23:20:50+0100", "unexpected character '0', expected ':' after offset hour"},
      {"1963-06-19T08:30:06.28123+01:00Z", "unexpected character 'Z' after the end of the date-time"},
      {"1985-04-12T23:20:50Z\n", "unexpected character '\\x0A' after the end of the date-time"},
  };
  for (const auto& c : cases) {
    auto result = parseRfc3339(c.text);
    // Stops the test here because the error text below is read only from a failed result.
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
}

TEST(Rfc3339Format, CanonicalText) {
  // Equal values get one spelling: T and Z in upper case, no trailing zeros in the fraction (.870
  // becomes .87, .000 disappears), and Z for a zero offset whether it was written +00:00 or
  // -00:00. Other offsets are kept rather than converted to UTC.
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      {"1963-06-19T08:30:06Z", "1963-06-19T08:30:06Z"},
      {"1963-06-19t08:30:06.283185z", "1963-06-19T08:30:06.283185Z"},
      {"1990-12-31T15:59:50.123-08:00", "1990-12-31T15:59:50.123-08:00"},
      {"1937-01-01T12:00:27.870+00:20", "1937-01-01T12:00:27.87+00:20"},
      {"2020-01-01T00:00:00.000Z", "2020-01-01T00:00:00Z"},
      {"2020-01-01T00:00:00.000000001Z", "2020-01-01T00:00:00.000000001Z"},
      {"1985-04-12T00:59:59.999999999999999Z", "1985-04-12T00:59:59.999999999Z"},
      {"2020-01-01T00:00:00+00:00", "2020-01-01T00:00:00Z"},
      {"2020-01-01T00:00:00-00:00", "2020-01-01T00:00:00Z"},
      {"1998-12-31T23:59:60Z", "1998-12-31T23:59:60Z"},
      {"0000-01-01T00:00:00+23:59", "0000-01-01T00:00:00+23:59"},
      {"9999-12-31T23:59:59.5-23:59", "9999-12-31T23:59:59.5-23:59"},
  };
  for (const auto& c : cases) {
    auto parsed = parseRfc3339(c.input);
    ASSERT_TRUE(parsed.ok()) << c.input << ": " << parsed.error();
    auto text = formatRfc3339(*parsed);
    ASSERT_TRUE(text.ok()) << c.input;
    EXPECT_EQ(*text, c.output);
  }
}

TEST(Rfc3339Format, FieldsOutOfRangeAreRefused) {
  // The order is year, month, day, hour, minute, second, nanosecond, offset in minutes. Each row
  // breaks one limit and is otherwise valid: 24 * 60 is 1440, one more than the largest offset,
  // 23:59 or 1439. Year 10000 does not fit four digits, and 2021 has no 29 February.
  const DateTime cases[] = {
      {10000, 1, 1, 0, 0, 0, 0, 0},
      {2021, 2, 29, 0, 0, 0, 0, 0},
      {2021, 1, 1, 24, 0, 0, 0, 0},
      {2021, 1, 1, 0, 0, 0, 1'000'000'000, 0},
      {2021, 1, 1, 0, 0, 0, 0, 24 * 60},
  };
  for (const auto& c : cases) {
    auto text = formatRfc3339(c);
    // The text is dereferenced only when the assertion fails, which is exactly when there is one.
    ASSERT_FALSE(text.ok()) << *text;
    EXPECT_EQ(text.error(), "date-time field out of range");
  }
}

}  // namespace
