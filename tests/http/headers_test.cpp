/*
 * Checks the header rules and the response-head parser on text alone, without a network. Phrases,
 * names, values and lookup are tested by direct calls, while the parser tests go through parse(),
 * which feeds the lines in order and returns the parser for inspection.
 */
#include <pelmo/http/headers.h>
#include <pelmo/http/response_head.h>
#include <pelmo/http/status.h>

#include <gtest/gtest.h>

namespace {

using namespace pelmo::http;

TEST(HttpStatus, StandardReasonPhrases) {
  EXPECT_EQ(statusText(404), "404 Not Found");
  EXPECT_EQ(statusText(200), "200 OK");
  EXPECT_EQ(statusText(503), "503 Service Unavailable");
  EXPECT_EQ(statusText(308), "308 Permanent Redirect");
  EXPECT_EQ(statusText(299), "299");
  EXPECT_EQ(reasonPhrase(306), "");
}

TEST(HttpHeaders, NamesAreTokens) {
  for (const char* good : {"Accept", "x-custom_1", "!#$%&'*+-.^_`|~"}) EXPECT_TRUE(isValidHeaderName(good)) << good;
  for (const char* bad : {"", "with space", "colon:", "tab\t", "new\nline", "quote\"", "(paren)", "caf\xC3\xA9"}) {
    EXPECT_FALSE(isValidHeaderName(bad)) << bad;
  }
}

TEST(HttpHeaders, ValuesRefuseControlCharactersButTab) {
  for (const char* good : {"", "text/plain; q=0.5", "a\tb", "caf\xC3\xA9", "  padded  "}) {
    EXPECT_TRUE(isValidHeaderValue(good)) << good;
  }
  // The explicit length 4 keeps the NUL inside the view; without it the view would end at "nul",
  // which is a valid value.
  for (std::string_view bad : {std::string_view("a\r\nInjected: 1"), std::string_view("a\nb"), std::string_view("\x7f"),
                               std::string_view("nul\0", 4), std::string_view("\x1b[0m")}) {
    EXPECT_FALSE(isValidHeaderValue(bad));
  }
}

TEST(HttpHeaders, LookupIgnoresCaseAndTakesTheFirst) {
  const Headers headers{{"Content-Type", "a"}, {"content-type", "b"}, {"X", ""}};
  EXPECT_EQ(findHeader(headers, "CONTENT-TYPE"), "a");
  EXPECT_EQ(findHeader(headers, "x"), "");
  EXPECT_FALSE(hasHeader(headers, "Accept"));
}

ResponseHeadParser parse(std::initializer_list<std::string_view> lines) {
  ResponseHeadParser parser;
  for (auto line : lines) parser.feed(line);
  return parser;
}

TEST(HttpResponseHead, StatusLineHeadersAndEnd) {
  auto p = parse({"HTTP/1.1 404 Not Found\r\n", "Content-Type:  text/html \r\n", "X-A: 1\r\n", "X-A: 2\r\n", "\r\n"});
  EXPECT_EQ(p.status(), 404);
  EXPECT_EQ(p.reason(), "Not Found");
  EXPECT_EQ(p.headers(), (Headers{{"Content-Type", "text/html"}, {"X-A", "1"}, {"X-A", "2"}}));
  EXPECT_TRUE(p.complete());
}

TEST(HttpResponseHead, ALaterStatusLineStartsOver) {
  // Each status line clears what came before, so the Location of the 302 is gone. The last head
  // has no blank line yet, so complete() is false again although two earlier heads had ended.
  auto p = parse({"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "\r\n",
                  "HTTP/2 200\r\n", "x-final: yes\r\n"});
  EXPECT_EQ(p.status(), 200);
  EXPECT_EQ(p.reason(), "");
  EXPECT_EQ(p.headers(), (Headers{{"x-final", "yes"}}));
  EXPECT_FALSE(p.complete());
}

TEST(HttpResponseHead, FoldedLinesJoinAndJunkIsIgnored) {
  // A line starting with a tab or space continues the header above it, joined by one space. Lines
  // without a colon or with a bad name are skipped, and nothing after the blank line is taken.
  auto p = parse({"HTTP/1.0 200 OK\n", "X-Long: one\n", "\t two\n", "no colon here\n", "bad name: x\n", "\n",
                  "Trailer: ignored\n"});
  EXPECT_EQ(p.headers(), (Headers{{"X-Long", "one two"}}));
  EXPECT_TRUE(p.complete());
}

TEST(HttpResponseHead, MalformedStatusLinesAreIgnored) {
  // A status has exactly three digits, so 20 and 2000 both fail. Without an accepted status line
  // the header that follows is dropped too.
  for (const char* line : {"HTTP/1.1\r\n", "HTTP/1.1 20\r\n", "HTTP/1.1 2000 OK\r\n", "HTTP/1.1 abc OK\r\n"}) {
    auto p = parse({line, "X: 1\r\n"});
    EXPECT_EQ(p.status(), 0) << line;
    EXPECT_TRUE(p.headers().empty()) << line;
  }
}

}  // namespace
