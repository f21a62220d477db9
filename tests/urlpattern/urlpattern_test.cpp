// URL patterns through the public interface: where ECMAScript and ICU regular expressions
// differ, ignoreCase, group values, error texts.

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <pelmo/urlpattern/url_pattern.h>

namespace {

using pelmo::urlpattern::Component;
using pelmo::urlpattern::UrlPattern;
using pelmo::urlpattern::UrlPatternInit;

// Builds a pattern from a pathname alone; the other components stay unset and accept any value.
// The check is an EXPECT because ASSERT returns from the function and works only in one that
// returns void.
UrlPattern pathnamePattern(std::string pathname, bool ignoreCase = false) {
  UrlPatternInit init;
  init.pathname = std::move(pathname);
  auto pattern = UrlPattern::create(init, {ignoreCase});
  EXPECT_TRUE(pattern) << (pattern ? "" : pattern.error());
  return std::move(pattern).value();
}

// Passes the path as a dictionary, so no base URL or full URL parse is involved and only the
// pathname decides the outcome.
bool pathnameMatches(const UrlPattern& pattern, std::string pathname) {
  UrlPatternInit input;
  input.pathname = std::move(pathname);
  return pattern.test(input);
}

// One row: the rule under test, which is printed when the row fails, then the pattern, the input
// and whether they should match.
struct RegexpSemanticsCase {
  std::string_view what;
  std::string_view pattern;  // pathname pattern
  std::string_view pathname;  // matched as a dictionary input (canonicalised)
  bool matches;
};

class EcmaScriptSemantics : public testing::TestWithParam<RegexpSemanticsCase> {};

TEST_P(EcmaScriptSemantics, Match) {
  const RegexpSemanticsCase& c = GetParam();
  EXPECT_EQ(pathnameMatches(pathnamePattern(std::string(c.pattern)), std::string(c.pathname)), c.matches) << c.what;
}

// The input is canonicalised first, so characters outside the path set arrive
// percent-encoded; the cases use ones that pass through.
INSTANTIATE_TEST_SUITE_P(
    Table, EcmaScriptSemantics,
    testing::Values(
        RegexpSemanticsCase{"\\d is ASCII only", "/(\\d+)", "/123", true},
        RegexpSemanticsCase{"\\w is ASCII only", "/(\\w+)", "/abc_9", true},
        RegexpSemanticsCase{"\\W refuses digits", "/(\\W+)", "/%25", false},
        RegexpSemanticsCase{"dot takes any code point", "/(.)", "/~", true},
        RegexpSemanticsCase{"word boundary", "/(a\\b.*)", "/a-b", true},
        RegexpSemanticsCase{"no word boundary inside a word", "/(a\\b.*)", "/ab", false},
        RegexpSemanticsCase{"class set intersection", "/([\\d&&[0-1]])", "/1", true},
        RegexpSemanticsCase{"class set intersection refuses", "/([\\d&&[0-1]])", "/2", false},
        RegexpSemanticsCase{"class set difference", "/([a-z--[aeiou]]+)", "/xyz", true},
        RegexpSemanticsCase{"class set difference refuses", "/([a-z--[aeiou]]+)", "/xaz", false},
        RegexpSemanticsCase{"property escape", "/(\\p{Lu}+)", "/ABC", true},
        RegexpSemanticsCase{"code point escape", "/(\\u{41})", "/A", true},
        RegexpSemanticsCase{"named group and backreference", "/((?<a_b>x)\\k<a_b>)", "/xx", true},
        RegexpSemanticsCase{"named group and backreference refuses", "/((?<a_b>x)\\k<a_b>)", "/xy", false},
        RegexpSemanticsCase{"bounded look-behind", "/(.*(?<=z))", "/abz", true},
        RegexpSemanticsCase{"dollar inside a part is the end of input", "/(a$)", "/a", true},
        RegexpSemanticsCase{"ampersand in a class is literal", "/([&]+)", "/&&", true},
        RegexpSemanticsCase{"space in a class is literal", "/([ a]+)", "/a", true}));

// The whole-component anchor "$" must not accept a line terminator before the end, as ICU's
// "$" would; the search component keeps a raw "\n" only when encoded, so test with a pattern
// compiled for it and an input the URL parser leaves alone.
TEST(EcmaScriptSemantics, EndAnchorIsTheEndOfInput) {
  auto pattern = UrlPattern::create(UrlPatternInit{.hash = "a"});
  ASSERT_TRUE(pattern);
  EXPECT_TRUE(pattern->test(UrlPatternInit{.hash = "a"}));
  // The escape stays encoded in the canonical hash, so the pattern "a" meets the four characters
  // "a%0A" and not a raw line feed.
  EXPECT_FALSE(pattern->test(UrlPatternInit{.hash = "a%0A"}));
}

// The second member is a fragment the message must contain, so the rest of the wording may change
// without touching the table.
struct RefusalCase {
  std::string_view pattern;  // pathname pattern
  std::string_view errorPart;
};

class RefusedRegexps : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedRegexps, ClearError) {
  UrlPatternInit init;
  init.pathname = std::string(GetParam().pattern);
  auto pattern = UrlPattern::create(init);
  ASSERT_FALSE(pattern) << GetParam().pattern;
  EXPECT_NE(pattern.error().find(GetParam().errorPart), std::string::npos) << pattern.error();
  // Searching backwards from position 0 can only find the text at the very start, which makes this
  // a prefix test: the message has to name the component before the detail.
  EXPECT_EQ(pattern.error().rfind("invalid pathname pattern", 0), 0u) << pattern.error();
}

// ICU needs look-behinds of bounded length, so (?<=a+) is refused while the (?<=z) of the table
// above works. The rows from "/(a" on break rules of the pattern syntax itself: an unclosed group,
// a leading "?", a nested capture, a repeated name and a trailing backslash.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedRegexps,
    testing::Values(RefusalCase{"/(a(?<=a+))", "look-behind"},
                    RefusalCase{"/([\\q{abc}])", "\\q{...}"},
                    RefusalCase{"/(\\a)", "invalid escape"},
                    RefusalCase{"/(\\Z)", "invalid escape"},
                    RefusalCase{"/((?>a))", "invalid group"},
                    RefusalCase{"/((?#x))", "invalid group"},
                    RefusalCase{"/(\\p{NoSuchProperty})", "Unicode property"},
                    RefusalCase{"/([z-a])", "regular expression"},
                    RefusalCase{"/(a", "unterminated regular expression group"},
                    RefusalCase{"/(?x)", "may not start with \"?\""},
                    RefusalCase{"/(a(b))", "capturing groups are not allowed"},
                    RefusalCase{"/:a/:a", "duplicate group name"},
                    RefusalCase{"/foo\\", "may not end with"}));

TEST(UrlPatternGroups, OptionalGroupThatDidNotTakePartHasNoValue) {
  const UrlPattern pattern = pathnamePattern("/books/:id?");
  // The slash before ":id" belongs to the optional part, so "/books" matches without a trailing
  // slash.
  const auto result = pattern.exec(UrlPatternInit{.pathname = "/books"});
  ASSERT_TRUE(result);
  const auto& groups = (*result)[Component::Pathname].groups;
  // The group is still listed under its name although it took no part; its value is unset instead
  // of an empty string.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].first, "id");
  EXPECT_FALSE(groups[0].second.has_value());
}

TEST(UrlPatternGroups, NamedAndNumberedGroupsInOrder) {
  // Unnamed parts are numbered from 0 within their component and named ones use up no number. In
  // the pathname, kind keeps its name, (\d+) becomes "0" and the final "*" becomes "1".
  auto pattern = UrlPattern::create("https://:sub.example.com/:kind/(\\d+)/*");
  ASSERT_TRUE(pattern) << pattern.error();
  const auto result = pattern->exec("https://shop.example.com/item/42/a/b");
  ASSERT_TRUE(result);
  const auto& hostname = (*result)[Component::Hostname];
  ASSERT_EQ(hostname.groups.size(), 1u);
  EXPECT_EQ(hostname.groups[0], (std::pair<std::string, std::optional<std::string>>{"sub", "shop"}));
  const auto& pathname = (*result)[Component::Pathname];
  ASSERT_EQ(pathname.groups.size(), 3u);
  EXPECT_EQ(pathname.groups[0].second, "item");
  EXPECT_EQ(pathname.groups[1].first, "0");
  EXPECT_EQ(pathname.groups[1].second, "42");
  EXPECT_EQ(pathname.groups[2].first, "1");
  // The wildcard runs across slashes, unlike a plain named part such as ":kind", which stops at
  // the next one.
  EXPECT_EQ(pathname.groups[2].second, "a/b");
  EXPECT_TRUE(pattern->hasRegExpGroups());
}

// A named group inside a part's expression must not shift the groups of later parts.
TEST(UrlPatternGroups, NamedGroupInsideAPartKeepsLaterGroupsInPlace) {
  // The inner group x shifts the raw captures: the outer part is 1, x is 2 and rest is 3. The
  // result lists only the two parts, so rest must be read from capture 3; taking the second
  // capture would give "b" instead of "c".
  const UrlPattern pattern = pathnamePattern("/(a(?<x>b))/:rest");
  const auto result = pattern.exec(UrlPatternInit{.pathname = "/ab/c"});
  ASSERT_TRUE(result);
  const auto& groups = (*result)[Component::Pathname].groups;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].second, "ab");
  EXPECT_EQ(groups[1].first, "rest");
  EXPECT_EQ(groups[1].second, "c");
}

TEST(UrlPatternOptions, IgnoreCaseCoversPathSearchAndHashOnly) {
  // The braces set ignoreCase, and the missing value before them means no base URL.
  auto pattern = UrlPattern::create("https://example.com/foo?bar#baz", std::nullopt, {true});
  ASSERT_TRUE(pattern) << pattern.error();
  EXPECT_TRUE(pattern->test("https://example.com/FOO?BAR#BAZ"));
  // Hostnames are lower-cased by the URL parser, protocols too: the option adds nothing there.
  EXPECT_TRUE(pattern->test("HTTPS://EXAMPLE.COM/foo?bar#baz"));
  auto exact = UrlPattern::create("https://example.com/foo");
  ASSERT_TRUE(exact);
  // Without the option the path is compared with case, which shows that the match above came from
  // the option.
  EXPECT_FALSE(exact->test("https://example.com/FOO"));
}

TEST(UrlPatternConstruction, ErrorTexts) {
  // The full text is compared here, while the checks below look only at how a message begins.
  EXPECT_EQ(UrlPattern::create("/relative").error(), "invalid URL pattern \"/relative\": a relative pattern needs a base URL");
  auto badBase = UrlPattern::create("/x", std::string_view("not a url"));
  ASSERT_FALSE(badBase);
  EXPECT_EQ(badBase.error().rfind("invalid base URL \"not a url\"", 0), 0u) << badBase.error();
  UrlPatternInit withBase;
  withBase.pathname = "/x";
  // A dictionary carries its base in its own baseURL member, so a separate base argument next to
  // it is refused even though this one is a valid URL.
  auto dictWithBase = UrlPattern::fromInput(pelmo::urlpattern::UrlPatternInput(withBase), std::string_view("https://a.test"), {});
  ASSERT_FALSE(dictWithBase);
  // A space is not allowed in a host name, so the failure comes from canonicalising the component
  // and not from the pattern syntax.
  auto badHost = UrlPattern::create(UrlPatternInit{.hostname = "bad host"});
  ASSERT_FALSE(badHost);
  EXPECT_EQ(badHost.error().rfind("invalid hostname pattern", 0), 0u) << badHost.error();
}

TEST(UrlPatternConstruction, InvalidUtf8IsReadAsReplacementCharacters) {
  // The byte FF cannot occur in UTF-8. It is read as U+FFFD, whose UTF-8 form is EF BF BD, and the
  // path encoding then writes each of those bytes as a percent escape.
  auto pattern = UrlPattern::create(UrlPatternInit{.pathname = "/a\xff"});
  ASSERT_TRUE(pattern) << pattern.error();
  EXPECT_EQ(pattern->pathname(), "/a%EF%BF%BD");
}

TEST(UrlPatternMatching, UnparsableInputMatchesNothing) {
  auto pattern = UrlPattern::create("https://example.com/*");
  ASSERT_TRUE(pattern);
  // Input that cannot be parsed is an ordinary "no match" for test(), whether the URL, its base or
  // a dictionary member is at fault. The one success in between uses the same relative path with a
  // valid base.
  EXPECT_FALSE(pattern->test("not a url"));
  EXPECT_FALSE(pattern->test("/x", std::string_view("also not")));
  EXPECT_TRUE(pattern->test("/x", std::string_view("https://example.com/")));
  EXPECT_FALSE(pattern->test(UrlPatternInit{.hostname = "bad host"}));
}

TEST(UrlPatternMatching, RunawayBacktrackingEndsAsNoMatch) {
  // Nested repetition can split a run of 64 letters in 2 to the power of 63 ways, and without a
  // "b" every one of them fails. The test finishes only if matching is cut off, and the cut-off
  // has to count as no match.
  const UrlPattern pattern = pathnamePattern("/((?:a+)+b)");
  EXPECT_FALSE(pathnameMatches(pattern, "/" + std::string(64, 'a')));
  // A short input shows that the expression itself works and that the result above is due to the
  // missing "b".
  EXPECT_TRUE(pathnameMatches(pattern, "/aab"));
}

TEST(UrlPatternMatching, LongUrlsStayWithinTheTimeLimit) {
  // The greedy rest part first runs to the end of the path and then backs off to the last slash,
  // so that last can take the digits. The path has over 2000 segments, which makes that work large
  // enough to show a limit set too low.
  auto pattern = UrlPattern::create("https://app.example.test/:section/:rest(.*)/:last(\\d+){/:tail}?");
  ASSERT_TRUE(pattern) << pattern.error();
  std::string url = "https://app.example.test/ventas";
  for (int i = 0; i < 2000; ++i) url += "/seg" + std::to_string(i);
  url += "/12345";
  const auto result = pattern->exec(url);
  ASSERT_TRUE(result);
  // Groups follow the order of the pattern: section, rest, last, tail. Index 2 is therefore last.
  EXPECT_EQ((*result)[Component::Pathname].groups[2].second, "12345");
}

TEST(UrlPatternMatching, SharedAcrossThreads) {
  auto pattern = UrlPattern::create("https://*.example.com/:id(\\d+)");
  ASSERT_TRUE(pattern);
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector does not move, and each thread writes only its
  // own slot; the counters need no lock.
  std::vector<int> matches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Matches are counted here and compared in the main thread, so a miss shows up as a count
        // below 200.
        if (pattern->test("https://a.example.com/" + std::to_string(i))) ++matches[t];
      }
    });
  }
  // Joining comes before the counts are read; reading them earlier would race with the writers.
  for (auto& thread : threads) thread.join();
  for (int count : matches) EXPECT_EQ(count, 200);
}

}  // namespace
