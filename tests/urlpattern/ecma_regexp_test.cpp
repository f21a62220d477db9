// The rewrite of ECMAScript regular expressions into ICU syntax.

#include <string_view>

#include <gtest/gtest.h>

#include "ecma_regexp.h"

namespace {

using pelmo::urlpattern::detail::translateEcmaRegexp;

// One row of the table: ECMAScript source and the exact ICU text expected for it. The comparison
// is by string, so a translation that is spelled differently but matches the same text still fails
// and needs its row updated.
struct TranslationCase {
  std::string_view ecma;
  std::string_view icu;
};

class EcmaToIcu : public testing::TestWithParam<TranslationCase> {};

TEST_P(EcmaToIcu, Rewrites) {
  auto translated = translateEcmaRegexp(GetParam().ecma);
  ASSERT_TRUE(translated) << translated.error();
  EXPECT_EQ(translated->source, GetParam().icu);
}

// Group names become "n" plus the hex of their bytes, since ICU names take only ASCII letters and
// digits: "id" is 69 64, hence n6964. A surrogate pair joins into one code point: D83D gives 3D *
// 400 = F400, DE00 gives 200, and 10000 + F400 + 200 = 1F600. "[]" matches nothing, so it turns
// into the negation of the full code point range.
INSTANTIATE_TEST_SUITE_P(
    Table, EcmaToIcu,
    testing::Values(TranslationCase{"^a$", "^a\\z"},
                    TranslationCase{".", "[^\\n\\r\\x{2028}\\x{2029}]"},
                    TranslationCase{"\\d\\D", "[0-9][^0-9]"},
                    TranslationCase{"[\\d]", "[[0-9]]"},
                    TranslationCase{"[.$^]", "[\\.\\$\\^]"},
                    TranslationCase{"[^a]", "[^a]"},
                    TranslationCase{"[]", "[^\\x{0}-\\x{10FFFF}]"},
                    TranslationCase{"[^]", "[\\x{0}-\\x{10FFFF}]"},
                    TranslationCase{"[\\b]", "[\\x{8}]"},
                    TranslationCase{"\\v\\0", "\\x{B}\\x{0}"},
                    TranslationCase{"\\cJ", "\\x{A}"},
                    TranslationCase{"\\x41\\u0042\\u{1F600}", "\\x{41}\\x{42}\\x{1F600}"},
                    TranslationCase{"\\uD83D\\uDE00", "\\x{1F600}"},
                    TranslationCase{"(?<id>a)\\k<id>", "(?<n6964>a)\\k<n6964>"},
                    TranslationCase{"(?:a)(?=b)(?!c)(?<=d)(?<!e)", "(?:a)(?=b)(?!c)(?<=d)(?<!e)"},
                    TranslationCase{"(?i:a)", "(?i:a)"},
                    TranslationCase{"\\/\\.", "\\/\\."},
                    TranslationCase{"a{2}b{1,}c{0,3}", "a{2}b{1,}c{0,3}"},
                    TranslationCase{"(?<$_a1>x)", "(?<n245f6131>x)"}));

TEST(EcmaToIcu, ReportsUnnamedGroupsOnly) {
  auto translated = translateEcmaRegexp("^(a)(?<x>b)(?:c)(d)$");
  ASSERT_TRUE(translated);
  // Numbers count every capturing parenthesis from the left, named ones too: (a) is 1, x takes 2
  // without being listed, (?:c) takes none, so (d) is 3.
  EXPECT_EQ(translated->unnamedCaptureGroups, (std::vector<int>{1, 3}));
}

TEST(EcmaToIcu, RefusesWhatUnicodeModeRefuses) {
  // Several of these, such as \a, \e, \Q, \z, (?>a) and (?#c), have a meaning in ICU, so copying
  // them through would change the expression silently instead of failing. The two adjacent
  // literals join into \01, a null escape followed by a digit.
  for (std::string_view bad : {"\\a", "\\e", "\\Q", "\\z", "\\-", "[\\B]", "\\c1", "\\x4", "\\u{110000}", "\\0" "1",
                               "(?>a)", "(?#c)", "[\\q{ab}]", "\\", "[a", "a{", "a{,2}", "}", "]",
                               "(?<1a>x)", "(?<a-b>x)", "\\k<>"}) {
    EXPECT_FALSE(translateEcmaRegexp(bad)) << bad;
  }
}

}  // namespace

// Matching raw text (no URL canonicalisation in front) shows the ECMAScript meaning of the
// classes and anchors where ICU's own differs.
#include "component.h"

namespace {

using pelmo::urlpattern::detail::compileComponent;
using pelmo::urlpattern::detail::execComponent;
using pelmo::urlpattern::detail::PatternOptions;

// Encoding callback that returns its text unchanged, so literal parts of the pattern reach the
// matcher byte for byte.
pelmo::Result<std::string> asIs(std::string_view value) { return std::string(value); }

struct RawMatchCase {
  std::string_view pattern;
  std::string_view input;
  bool matches;
};

class RawMatch : public testing::TestWithParam<RawMatchCase> {};

TEST_P(RawMatch, EcmaScriptMeaning) {
  auto component = compileComponent(GetParam().pattern, asIs, PatternOptions::defaults(), "test");
  ASSERT_TRUE(component) << component.error();
  // Only the presence of a result is compared; the captured groups play no part in these cases.
  EXPECT_EQ(execComponent(*component, GetParam().input).has_value(), GetParam().matches)
      << GetParam().pattern << " on " << GetParam().input;
}

// A pattern has to cover the whole input, as "abc" against "abcd" shows. For "x\b." on "xé" the
// boundary lies between a word and a non-word character; a lone "é" has none on either side, so
// "\b." fails.
INSTANTIATE_TEST_SUITE_P(
    Table, RawMatch,
    testing::Values(RawMatchCase{"(\\d+)", "123", true},
                    RawMatchCase{"(\\d+)", "\xD9\xA3", false},          // ARABIC-INDIC DIGIT THREE
                    RawMatchCase{"(\\w+)", "abc_9", true},
                    RawMatchCase{"(\\w+)", "\xC3\xA9", false},          // é
                    RawMatchCase{"(\\s)", "\xEF\xBB\xBF", true},        // BOM is ECMAScript white space
                    RawMatchCase{"(\\s)", "\xC2\x85", false},           // NEL is not
                    RawMatchCase{"(.)", "\xC2\x85", true},              // NEL is no line terminator here
                    RawMatchCase{"(.)", "\n", false},
                    RawMatchCase{"(.)", "\xE2\x80\xA8", false},         // LINE SEPARATOR
                    RawMatchCase{"(.)", "\xF0\x9F\x98\x80", true},      // one code point, two UTF-16 units
                    RawMatchCase{"a", "a\n", false},                    // "$" is the end of input
                    RawMatchCase{"(a$)", "a\n", false},
                    RawMatchCase{"(\\b.)", "\xC3\xA9", false},            // é is no word character
                    RawMatchCase{"(x\\b.)", "x\xC3\xA9", true},
                    // Components matched without running an expression keep its meaning.
                    RawMatchCase{"*", "abc", true}, RawMatchCase{"*", "", true},
                    RawMatchCase{"*", "a\nb", false}, RawMatchCase{"*", "a\xE2\x80\xA9", false},
                    RawMatchCase{"abc", "abc", true}, RawMatchCase{"abc", "abcd", false},
                    RawMatchCase{"", "", true}, RawMatchCase{"", "x", false}));

TEST(RawMatch, IgnoreCaseFoldsUnicode) {
  PatternOptions options;
  options.ignoreCase = true;
  // The literal is split because a hex escape takes as many digits as follow: without the break,
  // the "e" would be read as part of \x9F.
  auto component = compileComponent("stra\xC3\x9F" "e", asIs, options, "test");
  ASSERT_TRUE(component) << component.error();
  EXPECT_TRUE(execComponent(*component, "STRA\xC3\x9F" "E"));
}

}  // namespace
