/*
 * Checks the glob matcher that compares a pattern with a whole label, through tables of pattern,
 * label and expected answer. Each row goes through both the free function and the Glob object, so
 * the two can't drift apart. A last test covers how Glob tells a plain label from a pattern.
 */
#include <string_view>

#include <gtest/gtest.h>

#include <pelmo/glob/glob.h>

namespace {

struct GlobCase {
  std::string_view pattern;
  std::string_view label;
  bool matches;
};

class GlobMatches : public testing::TestWithParam<GlobCase> {};

// Both patterns and labels are printed on failure, since the rows have no names of their own.
TEST_P(GlobMatches, WholeLabel) {
  const GlobCase& c = GetParam();
  EXPECT_EQ(pelmo::glob::matches(c.pattern, c.label), c.matches) << c.pattern << " vs " << c.label;
  EXPECT_EQ(pelmo::glob::Glob(std::string(c.pattern)).matches(c.label), c.matches);
}

// A backslash isn't an escape. The pattern a\* means "a", a backslash and then anything, so it
// matches a\bc but not "a*".
INSTANTIATE_TEST_SUITE_P(
    Literal, GlobMatches,
    testing::Values(GlobCase{"main", "main", true}, GlobCase{"main", "main2", false},
                    GlobCase{"main", "mainwindow", false}, GlobCase{"main", "Main", false},
                    GlobCase{"main", "xmain", false}, GlobCase{"main", "", false}, GlobCase{"", "", true},
                    GlobCase{"", "a", false}, GlobCase{"a\\*", "a*", false}, GlobCase{"a\\*", "a\\bc", true}));

// In "*a*a*a*" each "a" needs its own character, so "aaa" matches and "aa" doesn't. A byte that
// isn't valid UTF-8, such as 0xff, counts as one character.
INSTANTIATE_TEST_SUITE_P(
    Wildcards, GlobMatches,
    testing::Values(GlobCase{"*", "", true}, GlobCase{"*", "anything", true}, GlobCase{"main*", "main", true},
                    GlobCase{"main*", "main2", true}, GlobCase{"*main", "my-main", true},
                    GlobCase{"*main", "main-x", false}, GlobCase{"a*b*c", "aXXbYYc", true},
                    GlobCase{"a*b*c", "aXXbYY", false}, GlobCase{"a**b", "ab", true},
                    GlobCase{"*a*a*a*", "aaa", true}, GlobCase{"*a*a*a*", "aa", false},
                    GlobCase{"?", "a", true}, GlobCase{"?", "", false}, GlobCase{"?", "ab", false},
                    GlobCase{"win-?", "win-1", true}, GlobCase{"win-?", "win-12", false},
                    // "?" is one code point, not one byte.
                    GlobCase{"?", "é", true}, GlobCase{"??", "é", false}, GlobCase{"v?", "v😀", true},
                    GlobCase{"*", "\xff", true}, GlobCase{"?", "\xff", true}));

// A "]" directly after "[" or "[!" is a member of the set, and a "-" just before the closing
// bracket is a plain dash. Inside brackets "*" and "?" lose their special meaning.
INSTANTIATE_TEST_SUITE_P(
    Brackets, GlobMatches,
    testing::Values(GlobCase{"[abc]", "b", true}, GlobCase{"[abc]", "d", false}, GlobCase{"[abc]", "ab", false},
                    GlobCase{"w[0-9]", "w7", true}, GlobCase{"w[0-9]", "wx", false},
                    GlobCase{"[a-z]*", "main", true}, GlobCase{"[a-z]*", "Main", false},
                    GlobCase{"[!a]", "b", true}, GlobCase{"[!a]", "a", false}, GlobCase{"[^a]", "a", false},
                    GlobCase{"[]]", "]", true}, GlobCase{"[!]]", "]", false}, GlobCase{"[a-]", "-", true},
                    GlobCase{"[é-ü]", "ö", true}, GlobCase{"[é]", "e", false},
                    // An unclosed "[" is itself.
                    GlobCase{"[ab", "[ab", true}, GlobCase{"[ab", "a", false},
                    GlobCase{"[*]", "*", true}, GlobCase{"[*]", "x", false}, GlobCase{"[?]", "?", true}));

TEST(Glob, ReportsWhetherItIsLiteral) {
  EXPECT_TRUE(pelmo::glob::Glob("main").isLiteral());
  EXPECT_FALSE(pelmo::glob::Glob("main*").isLiteral());
  EXPECT_FALSE(pelmo::glob::Glob("[ab]").isLiteral());
  // Without a closing bracket nothing in "[ab" is special, so it counts as literal.
  EXPECT_TRUE(pelmo::glob::Glob("[ab").isLiteral());
}

}  // namespace
