// The located reader: where values and names begin, and the exact place and text of faults.

#include <gtest/gtest.h>

#include <string>

#include <pelmo/json/located_read.h>

namespace {

using pelmo::json::LocatedError;
using pelmo::json::LocatedValue;
using pelmo::json::TextPosition;
using pelmo::json::readLocated;

LocatedValue read(const std::string& text) {
  auto result = readLocated(text);
  if (auto* error = std::get_if<LocatedError>(&result)) {
    ADD_FAILURE() << text << ": " << error->message;
    return {};
  }
  return std::get<LocatedValue>(std::move(result));
}

LocatedError fault(const std::string& text) {
  auto result = readLocated(text);
  if (auto* error = std::get_if<LocatedError>(&result)) return *error;
  ADD_FAILURE() << text << " was read";
  return {};
}

TEST(LocatedRead, EveryValueAndNameKeepsWhereItBegins) {
  const std::string text =
      "\xEF\xBB\xBF{\n"
      "  \"caña\": [1, -2.5e1, \"a\\\"b\\\\\", true, false, null],\r\n"
      "\t\"ñ\" : {\"x\":\"\\u00f1\"}\n"
      "}";
  const LocatedValue root = read(text);
  ASSERT_EQ(root.kind(), LocatedValue::Kind::Object);
  EXPECT_EQ(root.position(), (TextPosition{1, 1})) << "the byte-order mark is not a character";
  ASSERT_EQ(root.members().size(), 2u);

  const auto& cana = root.members()[0];
  EXPECT_EQ(cana.name, "caña");
  EXPECT_EQ(cana.position, (TextPosition{2, 3}));
  EXPECT_EQ(cana.value.position(), (TextPosition{2, 11})) << "columns count characters, not bytes";
  const auto& items = cana.value.items();
  ASSERT_EQ(items.size(), 6u);
  struct Expected {
    LocatedValue::Kind kind;
    std::size_t column;
  };
  const Expected expected[] = {{LocatedValue::Kind::Integer, 12}, {LocatedValue::Kind::Number, 15},
                               {LocatedValue::Kind::String, 23},  {LocatedValue::Kind::Boolean, 33},
                               {LocatedValue::Kind::Boolean, 39}, {LocatedValue::Kind::Null, 46}};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].kind(), expected[i].kind) << i;
    EXPECT_EQ(items[i].position(), (TextPosition{2, expected[i].column})) << i;
  }
  EXPECT_EQ(items[0].integer(), 1);
  EXPECT_EQ(items[1].number(), -25.0);
  EXPECT_EQ(items[2].text(), "a\"b\\");
  EXPECT_TRUE(items[3].boolean());

  const auto* enye = root.find("ñ");
  ASSERT_NE(enye, nullptr);
  EXPECT_EQ(enye->position, (TextPosition{3, 2})) << "a tab is one column";
  EXPECT_EQ(enye->value.position(), (TextPosition{3, 8}));
  EXPECT_EQ(enye->value.find("x")->value.text(), "ñ");
  EXPECT_EQ(enye->value.find("x")->value.position(), (TextPosition{3, 13}));
  EXPECT_EQ(root.find("n"), nullptr);
}

TEST(LocatedRead, NumbersAreIntegersOnlyWithoutFractionOrExponentAndWithinRange) {
  const LocatedValue list = read("[58, -9223372036854775808, 9223372036854775808, 58.0, 5e1]");
  EXPECT_EQ(list.items()[0].kind(), LocatedValue::Kind::Integer);
  EXPECT_EQ(list.items()[1].integer(), INT64_MIN);
  EXPECT_EQ(list.items()[2].kind(), LocatedValue::Kind::Number);
  EXPECT_EQ(list.items()[3].kind(), LocatedValue::Kind::Number);
  EXPECT_EQ(list.items()[4].number(), 50.0);
}

TEST(LocatedRead, FaultsNameTheirPlaceAndTheMemberBeingRead) {
  struct Case {
    std::string text;
    LocatedError error;
  };
  const Case cases[] = {
      {"", {{1, 1}, "", "not valid JSON: the document is empty"}},
      {"{\n  \"till\": { \"enabled\": true,, }\n}", {{2, 29}, "till", "not valid JSON: missing a name for object member"}},
      {"{\"a\": [1, 2,\n  ]}", {{2, 3}, "a[2]", "not valid JSON: invalid value"}},
      {"{\"a\": tru}", {{1, 10}, "a", "not valid JSON: invalid value"}},
      {"{\"a\": 1} {}", {{1, 10}, "", "not valid JSON: the document root must not be followed by other values"}},
      {"{\"a\": 1, \"b\": 2, \"a\": 3}", {{1, 18}, "a", "the member is named twice (also at line 1, column 2)"}},
      {"{\"odd name\": {\"x\": 1, \"x\": 2}}", {{1, 23}, "[\"odd name\"].x", "the member is named twice (also at line 1, column 15)"}},
      {"[1e400]", {{1, 2}, "[0]", "not valid JSON: number too big to be stored in double"}},
      {"[0, 1e-400]", {{1, 5}, "[1]", "the number 1e-400 is out of range"}},
      // Control characters, those RapidJSON's vector scans miss included, stand nowhere unescaped.
      {"{\"a\": \"x\x1by\"}", {{1, 9}, "a", "not valid JSON: the control character U+001B must be written as an escape in a string and may not stand elsewhere"}},
      {std::string("{\"a\": \"x\0y\"}", 12), {{1, 9}, "a", "not valid JSON: the control character U+0000 must be written as an escape in a string and may not stand elsewhere"}},
      // A fault before a control character is the first one.
      {"{\"a\" 1, \"b\": \"\x01\"}", {{1, 6}, "a", "not valid JSON: missing a colon after a name of object member"}},
      {"{\"a\": \"\xff\"}", {{1, 8}, "a", "not valid JSON: invalid encoding in string"}},
      // A text that ends inside a UTF-8 sequence, or where a control character cuts one short.
      {"{\"a\": \"\xe6", {{1, 8}, "a", "not valid JSON: invalid encoding in string"}},
      {"{\"a\": \"\xe6\x05\"}", {{1, 8}, "a", "not valid JSON: invalid encoding in string"}},
      {"{\"a\": \"\\ud800\"}", {{1, 8}, "a", "not valid JSON: the surrogate pair in string is invalid"}},
      {"{\"a\": [\"\\ud83d\\ude00\", \"x\\udc00\"]}", {{1, 24}, "a[1]", "not valid JSON: the string holds an escaped surrogate without its pair"}},
      {"{\"\\udfff\": 1}", {{1, 2}, "", "not valid JSON: the string holds an escaped surrogate without its pair"}},
  };
  for (const auto& c : cases) {
    const LocatedError error = fault(c.text);
    EXPECT_EQ(error.message, c.error.message) << c.text;
    EXPECT_EQ(error.at, c.error.at) << c.text << ": " << error.at.line << ":" << error.at.column;
    EXPECT_EQ(error.member, c.error.member) << c.text;
  }
}

TEST(LocatedRead, RefusesNestingBeyondItsLimit) {
  const std::string deep = std::string(64, '[') + std::string(64, ']');
  EXPECT_TRUE(std::holds_alternative<LocatedValue>(readLocated(deep)));
  const LocatedError error = fault("[" + deep + "]");
  EXPECT_EQ(error.message, "nested deeper than 64 levels");
  EXPECT_EQ(error.at, (TextPosition{1, 65}));
}

TEST(LocatedRead, PathsAndQuotedTextStayOnOneLine) {
  EXPECT_EQ(pelmo::json::memberPath("", "printing"), "printing");
  EXPECT_EQ(pelmo::json::memberPath("printing", "paper_width_mm"), "printing.paper_width_mm");
  EXPECT_EQ(pelmo::json::itemPath(pelmo::json::memberPath("grants", "allow"), 0), "grants.allow[0]");
  EXPECT_EQ(pelmo::json::memberPath("printing", "paper width"), "printing[\"paper width\"]");
  EXPECT_EQ(pelmo::json::memberPath("", "a\nb"), "[\"a\\u000ab\"]");
  EXPECT_EQ(pelmo::json::quoted("ñandú \"x\""), "\"ñandú \\\"x\\\"\"");
  EXPECT_EQ(pelmo::json::quoted("abcdef", 3), "\"abc...\"");
  EXPECT_EQ(read("[\"TM T20\", 57, 1.5, null, [], {}]").items()[0].describe(), "\"TM T20\"");
  std::string described;
  const LocatedValue list = read("[57, 1.5, null, [], {}, false]");
  for (const auto& item : list.items()) described += item.describe() + ";";
  EXPECT_EQ(described, "57;1.5;null;an array;an object;false;");
}

}  // namespace
