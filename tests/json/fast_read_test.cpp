#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <pelmo/json/fast_read.h>
#include <pelmo/json/fast_write.h>

#include "same_json.h"

namespace {

using nlohmann::ordered_json;
using pelmo::json::readFast;
using pelmo::json::writeFast;

TEST(FastRead, ReadsWhatNlohmannReadsToTheSameValue) {
  const char* texts[] = {
      R"({"cmd":"ping","callback":4294967295,"error":0,"payload":{},"options":{"customProtocolIpcBlocked":true}})",
      R"({"b":1,"a":2,"b":3})",  // a repeated name keeps its first place and takes the last value
      R"([0,-0,1,-1,4294967296,-2147483649,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])",
      R"([0.0,-0.0,1.5,1e2,1E-2,-1.25e+3,0.1,2.2250738585072014e-308,1.7976931348623157e308,123456789012345678901234567890])",
      R"(["", "ñandú", "\u00f1", "\ud7ff\ue000", "\n\t\\\/\"", "\u0000", "😀"])",
      " \t\r\n[ true , false , null ] \n",
      "\"just a string\"",
      "42",
  };
  for (const char* text : texts) {
    auto fast = readFast(text);
    ASSERT_TRUE(fast) << text;
    EXPECT_TRUE(sameJson(*fast, ordered_json::parse(text))) << text << "\n" << fast->dump();
  }
  auto object = readFast(R"({"b":1,"a":2,"b":3})");
  EXPECT_EQ(object->dump(), R"({"b":3,"a":2})");
}

TEST(FastRead, LeavesToNlohmannWhatItDoesNotReadExactly) {
  const std::string texts[] = {
      "", " ", "{", "[1,]", "{\"a\":1,}", "01", "1.", ".5", "+1", "-", "1e", "NaN", "Infinity", "[1] 2", "//x\n1",
      "'a'", "{a:1}", "\"\t\"",                     // not JSON
      "\"" + std::string(40, 'a') + "\x1b\"", "[\"\x1f\"]",  // control characters unescaped
      std::string("[1]\0", 4), std::string("\"a\0\""),  // a NUL byte
      "\xEF\xBB\xBF[1]",                               // a byte-order mark
      "\"\\udc00\"", "\"\\ud83d\\ude00\"", "\"\\ud800\"",   // escaped surrogates
      "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE2\x82\"", "\"\x80\"",  // not UTF-8
      "1e400", "-1e400", "1e-400",                     // out of the double's range
  };
  for (const std::string& text : texts) EXPECT_FALSE(readFast(text)) << text;

  // The scan for the controls U+001A to U+001F reads blocks of 64 bytes and then the rest: one
  // such control anywhere in a long string, and the bytes next to that range, which pass.
  const std::string clean = "\"" + std::string(200, 'a') + "\"";
  ASSERT_TRUE(readFast(clean));
  for (std::size_t at = 1; at + 1 < clean.size(); ++at) {
    for (char control : {'\x1a', '\x1f'}) {
      std::string text = clean;
      text[at] = control;
      EXPECT_FALSE(readFast(text)) << at << " " << int(control);
    }
  }
  EXPECT_TRUE(readFast("\"" + std::string(100, ' ') + "\x7f" + std::string(100, ' ') + "\""));
}

TEST(FastRead, LimitsDepthAndObjectWidth) {
  pelmo::json::FastReadLimits limits{3, 2};
  EXPECT_TRUE(readFast("[[[1]]]", limits));
  EXPECT_FALSE(readFast("[[[[1]]]]", limits));
  EXPECT_TRUE(readFast(R"({"a":1,"b":2})", limits));
  EXPECT_FALSE(readFast(R"({"a":1,"a":2,"a":3})", limits));
  std::string deep(100000, '[');
  EXPECT_FALSE(readFast(deep));
}

// The writer's text reads back to the same value, and is dump()'s text except for numbers with a
// fraction and the hex digits' case of escaped control characters; what it cannot write as it
// is goes back to dump().
TEST(FastWrite, WritesWhatDumpWritesWithTheSameValue) {
  const char* texts[] = {
      R"({"b":1,"a":[true,false,null,{}],"c":{"d":[]}})",
      R"([0,-1,4294967296,18446744073709551615,-9223372036854775808])",
      R"(["", "ñandú€😀", "\n\t\\/\"", "\u0000\u007f", "\ud7ff\ue000", "\u2028"])",
      R"("just a string")",
  };
  for (const char* text : texts) {
    auto value = ordered_json::parse(text);
    auto written = writeFast(value);
    ASSERT_TRUE(written) << text;
    EXPECT_TRUE(sameJson(ordered_json::parse(*written), value)) << *written;
    EXPECT_EQ(*written, value.dump()) << text;
  }
  auto numbers = ordered_json::parse("[0.0,-0.0,1.5,1e20,0.1,2.2250738585072014e-308,1.7976931348623157e308]");
  auto written = writeFast(numbers);
  ASSERT_TRUE(written);
  EXPECT_TRUE(sameJson(ordered_json::parse(*written), numbers)) << *written;
  EXPECT_EQ(writeFast(ordered_json::array({std::nan(""), INFINITY})), "[null,null]");

  EXPECT_FALSE(writeFast(ordered_json(std::string("\xC0\xAF"))));
  EXPECT_FALSE(writeFast(ordered_json::array({"ends inside a character \xF0\x9F"})));
  // Control characters that RapidJSON's scans would write unescaped.
  auto controls = ordered_json::parse("[\"" + std::string(40, 'a') + "\\u001e\"]");
  EXPECT_FALSE(writeFast(controls));
  EXPECT_FALSE(writeFast(ordered_json::object({{std::string("\x80"), 1}})));
  EXPECT_FALSE(writeFast(ordered_json::binary({1, 2})));
}

}  // namespace
