// What the install helper reads from Debian packages and the package database: dpkg's order of
// versions, dependency fields, the installed packages and which dependencies they leave unmet.
#include <gtest/gtest.h>

#include <pelmo/update/deb_control.h>

namespace pelmo::update::deb {
namespace {

TEST(DebVersions, FollowDpkgsOrder) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of compareVersions(a, b)
  };
  const Case cases[] = {
      {"1.1.0", "1.0.0", 1},        {"0.9.0", "1.1.0", -1},      {"1.10.0", "1.9.0", 1},
      {"1.0.0", "1.0.0", 0},        {"1.0.0", "1.0", 1},         {"1.0~rc1", "1.0", -1},
      {"1.0", "1.0+b1", -1},        {"1:0.1", "9.9", 1},         {"2.36-9", "2.36-10", -1},
      {"2.36-9+deb12u4", "2.36", 1}, {"001.2", "1.2", 0},        {"1.0a", "1.0", 1},
      {"1.0-1", "1.0-1", 0},        {"1.0~", "1.0~~", 1},        {"0:1.0", "1.0", 0},
  };
  for (const auto& c : cases) {
    const int order = compareVersions(c.a, c.b);
    EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
    const int reverse = compareVersions(c.b, c.a);
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(DebDependencies, FieldsAreReadWithAlternativesVersionsAndArchitectures) {
  auto parsed = parseDependencyField("libc6 (>= 2.34), libgtk-3-0 (>= 3.24.0) | libgtk-4-1, pkexec, python3:any (>> 3.9)");
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), 4u);
  EXPECT_EQ((*parsed)[0][0].text(), "libc6 (>= 2.34)");
  ASSERT_EQ((*parsed)[1].size(), 2u);
  EXPECT_EQ((*parsed)[1][1].text(), "libgtk-4-1");
  EXPECT_EQ((*parsed)[3][0].arch, "any");
  EXPECT_EQ((*parsed)[3][0].op, ">>");
  EXPECT_TRUE(parseDependencyField("")->empty());
}

TEST(DebDependencies, MalformedFieldsAreRefusedWithTheirPlace) {
  for (const char* field : {"libfoo (>= 1.0", "libfoo (1.0)", ", libfoo", "libfoo (>=)", "LibFoo", "libfoo | "}) {
    auto parsed = parseDependencyField(field);
    ASSERT_FALSE(parsed) << field;
    EXPECT_EQ(parsed.error().rfind("the dependency field is malformed near `", 0), 0u) << parsed.error();
  }
}

TEST(DebDependencies, UnmetAreThoseNoConfiguredPackageOrProviderSatisfies) {
  const auto installed = parseStatusLines(
      "libc6\tamd64\t2.36-9+deb12u4\tinstalled\t\n"
      "libgtk-3-0\tamd64\t3.24.38-2\tinstalled\t\n"
      "pkexec\tamd64\t122-3\tinstalled\t\n"
      "half\tamd64\t1.0\thalf-configured\t\n"
      "foreign\ti386\t1.0\tinstalled\t\n"
      "mawk\tamd64\t1.3.4\tinstalled\tawk\n"
      "libwebkit\tamd64\t2.44\tinstalled\tlibwebkit-api (= 4.1), webkit-any\n"
      "noarch\tall\t3\tinstalled\t\n"
      "broken line without tabs\n");
  ASSERT_EQ(installed.size(), 8u);
  struct Case {
    const char* depends;
    std::vector<std::string> unmet;
  };
  const Case cases[] = {
      {"libc6 (>= 2.34), libgtk-3-0, pkexec", {}},
      {"libc6 (>= 2.38)", {"libc6 (>= 2.38)"}},
      {"libnew1 (>= 1.0), libc6", {"libnew1 (>= 1.0)"}},
      {"libnew1 | libgtk-3-0 (>= 3.24)", {}},
      {"libnew1 | libnew2 (>= 2)", {"libnew1 | libnew2 (>= 2)"}},
      {"half", {"half"}},
      {"foreign", {"foreign"}},
      {"foreign:i386, foreign:any", {}},
      {"awk", {}},
      {"awk (>= 1)", {"awk (>= 1)"}},
      {"libwebkit-api (>= 4.0), webkit-any", {}},
      {"libwebkit-api (>= 5)", {"libwebkit-api (>= 5)"}},
      {"noarch (<< 4), libc6 (<< 3), libc6 (= 2.36-9+deb12u4)", {}},
  };
  for (const auto& c : cases) {
    auto depends = parseDependencyField(c.depends);
    ASSERT_TRUE(depends) << depends.error();
    EXPECT_EQ(unmetDependencies(*depends, installed, "amd64"), c.unmet) << c.depends;
  }
}

}  // namespace
}  // namespace pelmo::update::deb
