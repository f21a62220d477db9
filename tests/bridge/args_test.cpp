/*
 * Reads single arguments out of a call's payload and pins the value or the exact error text that
 * comes back. callWith builds a bare call around a payload, and readArg or readOptionalArg then
 * looks up one key in it and converts the value to the requested type. The cases go from a missing
 * key or a payload without keys, through wrong types and integers out of range, to numbers nested
 * in containers. The error texts name both the key and the command, so the call must have its
 * command set.
 */
#include <gtest/gtest.h>

#include <pelmo/bridge/args.h>

namespace pelmo::bridge {
namespace {

host::Invocation callWith(host::Body payload) {
  host::Invocation call;
  call.identifier = "print_receipt";
  call.command = "print_receipt";
  call.payload = std::move(payload);
  return call;
}

TEST(ReadArg, MissingKey) {
  // An empty object, an array and null all count as lacking the key; the last two are not reported
  // as a wrong payload type.
  for (host::Json payload : {host::Json::object(), host::Json::array(), host::Json(nullptr)}) {
    auto value = readArg<std::string>(callWith(payload), "htmlContent");
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error(),
              "invalid args `htmlContent` for command `print_receipt`: command print_receipt missing required key "
              "htmlContent");
  }
}

TEST(ReadArg, BytesPayload) {
  auto value = readArg<std::string>(callWith(host::Bytes{1, 2}), "htmlContent");
  EXPECT_EQ(value.error(),
            "invalid args `htmlContent` for command `print_receipt`: command print_receipt expected a value for key "
            "htmlContent but the IPC call used a bytes payload");
}

TEST(ReadArg, WrongTypeGivesTheReadersMessage) {
  auto value = readArg<std::string>(callWith(host::Json{{"htmlContent", 5}}), "htmlContent");
  EXPECT_EQ(value.error(), "invalid args `htmlContent` for command `print_receipt`: type must be string, but is number");
  // A null under a required key is a value of the wrong type, not a missing key. Only
  // readOptionalArg takes null as absent.
  auto flag = readArg<bool>(callWith(host::Json{{"htmlContent", nullptr}}), "htmlContent");
  EXPECT_EQ(flag.error(), "invalid args `htmlContent` for command `print_receipt`: type must be boolean, but is null");
}

TEST(ReadArg, IntegersMustFit) {
  // 4294967295 is the largest value 32 unsigned bits hold, so `rid` passes and `big`, one higher,
  // is refused instead of wrapping to 0. Fractions and booleans are refused rather than converted.
  auto call = callWith(host::Json{{"rid", 4294967295u}, {"neg", -1}, {"frac", 1.5}, {"big", 4294967296u}, {"flag", true}});
  EXPECT_EQ(*readArg<std::uint32_t>(call, "rid"), 4294967295u);
  EXPECT_EQ(readArg<std::uint32_t>(call, "neg").error(),
            "invalid args `neg` for command `print_receipt`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(readArg<std::uint32_t>(call, "big").error(),
            "invalid args `big` for command `print_receipt`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(readArg<std::int32_t>(call, "frac").error(),
            "invalid args `frac` for command `print_receipt`: invalid type: floating point `1.5`, expected i32");
  EXPECT_EQ(readArg<std::uint32_t>(call, "flag").error(),
            "invalid args `flag` for command `print_receipt`: invalid type: boolean `true`, expected u32");
  EXPECT_EQ(*readArg<std::int32_t>(call, "neg"), -1);
}

// Two layers come back: the outer result tells whether reading worked, the inner optional whether
// there was a value. That is why `b` is dereferenced twice.
TEST(ReadOptionalArg, AbsentOrNullIsNothing) {
  auto call = callWith(host::Json{{"a", nullptr}, {"b", "x"}});
  EXPECT_FALSE(readOptionalArg<std::string>(call, "a")->has_value());
  EXPECT_FALSE(readOptionalArg<std::string>(call, "missing")->has_value());
  EXPECT_EQ(**readOptionalArg<std::string>(call, "b"), "x");
  // Optional covers only absence: a present value of the wrong type is still an error, and so is a
  // bytes payload, which has no keys to look in.
  EXPECT_FALSE(readOptionalArg<int>(call, "b").ok());
  EXPECT_FALSE(readOptionalArg<int>(callWith(host::Bytes{}), "b").ok());
}

}  // namespace
}  // namespace pelmo::bridge

namespace pelmo::bridge {
namespace {

TEST(ReadArg, NumbersNoIntegerCanHoldAreRefusedWhereIntegersMayBeRead) {
  host::Invocation call;
  call.command = "notify";
  // 2.2e19 is beyond even 64 unsigned bits (about 1.8e19). 3e9 is above 2147483647 and is refused
  // for the nested `long` target too, so the check reaches through maps and arrays.
  call.payload = host::Json::parse(R"({"ids":[1,2.2e19],"deep":{"a":[[3e9]]},"ok":[2.5,-2147483648.0]})");
  EXPECT_EQ(readArg<std::vector<int>>(call, "ids").error(),
            "invalid args `ids` for command `notify`: invalid value: floating point `2.2e+19`, expected a number an "
            "integer can hold");
  EXPECT_FALSE((readArg<std::map<std::string, std::vector<std::vector<long>>>>(call, "deep").ok()));
  // The same array is accepted as doubles, and `deep` as plain JSON, since neither reading
  // converts a number to an integer.
  EXPECT_EQ((*readArg<std::vector<double>>(call, "ids"))[1], 2.2e19);
  EXPECT_TRUE(readArg<host::Json>(call, "deep").ok());
  // Inside a container a fraction that fits is cut, 2.5 to 2, unlike the single `frac` argument
  // above, which is refused. The lowest int is written as a subtraction because 2147483648 does
  // not fit an int literal.
  EXPECT_EQ((*readArg<std::vector<int>>(call, "ok")), (std::vector<int>{2, -2147483647 - 1}));
}

}  // namespace
}  // namespace pelmo::bridge
