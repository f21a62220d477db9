// The pages an admitted script is installed on: web-view URL patterns from the grants of one
// command, never covering a page the permission set would refuse.

#include <gtest/gtest.h>

#include "allow_list.h"

namespace pelmo::bridge {
namespace {

// Without a remote pattern the grant keeps its default context, which the tests below treat as the
// packaged pages. The pattern must parse, because value() is taken without a check.
config::CommandGrant grant(std::optional<std::string> remote, std::vector<std::string> windows) {
  config::CommandGrant g;
  if (remote) g.context = config::GrantContext::remote(urlpattern::UrlPattern::create(*remote).value());
  for (auto& window : windows) g.windows.emplace_back(window);
  return g;
}

const OriginRules kLocal{"pelmo-app", "localhost", "", {}};

TEST(AllowList, TheShippedSetGivesTheMessageScriptToPackagedPagesOfMainOnly) {
  const auto policy = config::buildBaseAccessPolicy();
  EXPECT_EQ(admittedPagePatterns(policy, "plugin:dialog|message", "main", "main", kLocal),
            std::vector<std::string>{"pelmo-app://localhost/*"});
  EXPECT_TRUE(admittedPagePatterns(policy, "plugin:dialog|message", "other", "other", kLocal).empty());
  EXPECT_TRUE(admittedPagePatterns(policy, "plugin:shell|execute", "main", "main", kLocal).empty());
  const OriginRules withContent{"pelmo-app", "localhost", "http://content.localhost/", {"extra"}};
  EXPECT_EQ(admittedPagePatterns(policy, "plugin:dialog|message", "main", "main", withContent),
            (std::vector<std::string>{"pelmo-app://localhost/*", "http://content.localhost/*", "extra://*/*"}));
}

TEST(AllowList, RemoteGrantsOnlyWhenThePatternSaysExactlyWhichPages) {
  struct Case {
    const char* pattern;
    const char* converted;  // empty: left out
  };
  // Only a fixed scheme and host with a literal path, or one ending in `*`, is converted. A port,
  // a wildcard in scheme or host, a named or regular expression group and a query each give an
  // empty string, although all of them parse as URL patterns.
  const Case cases[] = {
      {"https://app.pelmo.app/*", "https://app.pelmo.app/*"},
      {"https://app.pelmo.app/ventas/*", "https://app.pelmo.app/ventas/*"},
      {"https://app.pelmo.app/caja", "https://app.pelmo.app/caja"},
      {"http://localhost/*", "http://localhost/*"},
      {"https://app.pelmo.app:8443/*", ""},
      {"https://*.pelmo.app/*", ""},
      {"https://app.pelmo.app/ventas/:id", ""},
      {"https://app.pelmo.app/*?x=1", ""},
      {"*://app.pelmo.app/*", ""},
      {"https://app.pelmo.app/(a|b)/*", ""},
  };
  for (const auto& c : cases) {
    auto pattern = urlpattern::UrlPattern::create(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(webviewPatternOf(*pattern), c.converted) << c.pattern;
  }

  config::GrantMap allowed;
  // Of these four grants only two can give a page pattern for `main`: the third has a wildcard
  // host that is not converted, and the fourth is for window `pop`.
  allowed["plugin:dialog|message"] = {grant("https://app.pelmo.app/*", {"main"}), grant(std::nullopt, {"main"}),
                                      grant("https://*.pelmo.app/*", {"main"}), grant("https://x.pelmo.app/*", {"pop"})};
  config::AccessPolicy policy(allowed, {}, {}, {});
  EXPECT_EQ(admittedPagePatterns(policy, "plugin:dialog|message", "main", "main", kLocal),
            (std::vector<std::string>{"https://app.pelmo.app/*", "pelmo-app://localhost/*"}));

  config::GrantMap denied;
  denied["plugin:dialog|message"] = {grant("https://app.pelmo.app/caja", {})};
  config::AccessPolicy withDenial(allowed, denied, {}, {});
  EXPECT_EQ(admittedPagePatterns(withDenial, "plugin:dialog|message", "main", "main", kLocal),
            std::vector<std::string>{"pelmo-app://localhost/*"});
  // A second denial without a remote pattern takes the packaged pages away too, so nothing
  // remains. Its empty window list still applies to `main`.
  denied["plugin:dialog|message"].push_back(grant(std::nullopt, {}));
  config::AccessPolicy allDenied(allowed, denied, {}, {});
  EXPECT_TRUE(admittedPagePatterns(allDenied, "plugin:dialog|message", "main", "main", kLocal).empty());
}

}  // namespace
}  // namespace pelmo::bridge
