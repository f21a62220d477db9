// Grants in the deployment-grants form read at run time (a development build's PELMO_DEV_GRANTS):
// the build's reader and this one take the same files and refuse the same faults; the grants
// read are added to the permission set, and a moved web application takes its grants along.

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <pelmo/config/access_policy.h>
#include <pelmo/config/grant_declaration.h>

namespace pelmo::config {
namespace {

const std::string kData = std::string(PELMO_SOURCE_DIR) + "/tests/access/data/";

// The files the build's reader refuses (tests/access/CMakeLists.txt), refused here too.
TEST(GrantDeclaration, RefusesWhatTheBuildRefusesWithTheSameWords) {
  struct Case {
    const char* file;
    std::string error;
  };
  const Case cases[] = {
      {"bad-bad-context.json", "allow[0].context must be \"local\" or {\"remote\": pattern}"},
      {"bad-command-not-string.json", "deny[0].command must be a string"},
      {"bad-no-labels.json", "allow[0] covers no window and no web view"},
      {"bad-unknown-member.json", "unknown member \"grants\""},
  };
  for (const auto& c : cases) {
    auto read = readGrantFile(kData + c.file);
    ASSERT_FALSE(read.ok()) << c.file;
    EXPECT_EQ(read.error(), kData + c.file + ": " + c.error);
  }
  auto notJson = readGrantFile(kData + "bad-not-json.json");
  ASSERT_FALSE(notJson.ok());
  EXPECT_EQ(notJson.error().rfind(kData + "bad-not-json.json: not valid JSON: parse error at line 2", 0), 0u)
      << notJson.error();
}

TEST(GrantDeclaration, EachFaultNamedByItsPlace) {
  struct Case {
    const char* json;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({})", ""},
      {R"({"allow": [], "deny": []})", ""},
      {R"([])", "must hold an object with \"allow\" and \"deny\" lists"},
      {R"({"allow": {}})", "\"allow\" must be an array of grants"},
      {R"({"allow": [1]})", "allow[0] must be an object"},
      {R"({"allow": [{"command": "x", "context": "local", "windows": ["main"], "scope": 1}]})",
       "allow[0] has an unknown member \"scope\""},
      {R"({"allow": [{"command": "", "context": "local", "windows": ["main"]}]})", "allow[0].command is empty"},
      {R"({"allow": [{"command": "x", "windows": ["main"]}]})",
       "allow[0].context is missing (\"local\" or {\"remote\": pattern})"},
      {R"({"allow": [{"command": "x", "context": {"remote": "https://a.test/*", "x": 1}, "windows": ["main"]}]})",
       "allow[0].context must be \"local\" or {\"remote\": pattern}"},
      {R"({"allow": [{"command": "x", "context": {"remote": ""}, "windows": ["main"]}]})",
       "allow[0].context.remote is empty"},
      {R"({"allow": [{"command": "x", "context": {"remote": "https://a.test/(*"}, "windows": ["main"]}]})",
       "allow[0].context.remote \"https://a.test/(*\": "},
      {R"({"allow": [{"command": "x", "context": "local", "windows": "main"}]})",
       "allow[0].windows must be an array of strings"},
      {R"({"allow": [{"command": "x", "context": "local", "windows": ["main", 2]}]})",
       "allow[0].windows[1] must be a string"},
      {R"({"allow": [{"command": "x", "context": "local", "webviews": [""]}]})", "allow[0].webviews[0] is empty"},
      {R"({"deny": [{"command": "x", "context": "local"}]})", ""},
      {R"({"allow": [{"command": "x", "context": "local", "windows": ["main"]}], "deny": [{"context": "local"}]})",
       "deny[0].command must be a string"},
  };
  for (const auto& c : cases) {
    auto read = parseGrantDeclaration(c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << c.json << ": " << read.error();
    } else {
      ASSERT_FALSE(read.ok()) << c.json;
      EXPECT_EQ(read.error().substr(0, c.error.size()), c.error) << c.json;
    }
  }
}

// The sample the build compiles in (deployment_grants_test.cpp) read at run time gives the same
// grants; its remote grants follow the web application to the address of the run.
TEST(GrantDeclaration, AddedGrantsAdmitWhatTheyNameAndMoveWithTheWebApplication) {
  auto sample = readGrantFile(kData + "sample-deployment-grants.json");
  ASSERT_TRUE(sample.ok()) << sample.error();
  ASSERT_EQ(sample->allow.size(), 4u);
  EXPECT_EQ(sample->allow[1], (GrantDeclaration{"get_app_info", "https://app.example.test/*", {"main"}, {}}));
  EXPECT_EQ(sample->deny, (std::vector<GrantDeclaration>{{"plugin:dialog|open", std::nullopt, {}, {}}}));

  PolicyAdditions additions;
  additions.grants = *sample;
  auto policy = buildAccessPolicy(builtInGrants(), additions);
  ASSERT_TRUE(policy.ok()) << policy.error();
  const Origin app = Origin::remote("https://app.example.test/ventas");
  EXPECT_EQ(policy->resolve("plugin:dialog|message", "main", "main", app).size(), 1u);
  EXPECT_TRUE(admit(*policy, "get_app_info", "main", "main", app).admitted);
  EXPECT_TRUE(policy->resolve("plugin:dialog|open", "main", "main", Origin::local()).empty());
  EXPECT_FALSE(admit(*policy, "print_receipt", "main", "main", Origin::local()).admitted);

  additions.movedFrom = "https://app.example.test";
  additions.movedTo = "http://127.0.0.1:5173";
  auto moved = buildAccessPolicy(builtInGrants(), additions);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_TRUE(moved->resolve("plugin:dialog|message", "main", "main", app).empty());
  auto grants = moved->resolve("plugin:dialog|message", "main", "main", Origin::remote("http://127.0.0.1:5173/caja"));
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grantText(declaredForm("plugin:dialog|message", grants[0])),
            R"({"command":"plugin:dialog|message","context":{"remote":"http://127.0.0.1:5173/*"},"windows":["main"]})");
}

TEST(GrantDeclaration, OnlyAPatternThatBeginsWithTheOriginMoves) {
  struct Case {
    const char* pattern;
    const char* moved;
  };
  const Case cases[] = {
      {"https://app.pelmo.app/*", "http://localhost:5173/*"},
      {"https://app.pelmo.app", "http://localhost:5173"},
      {"https://app.pelmo.app/ventas/*", "http://localhost:5173/ventas/*"},
      {"https://app.pelmo.app?x", "http://localhost:5173?x"},
      {"https://app.pelmo.app.evil.test/*", "https://app.pelmo.app.evil.test/*"},
      {"https://app.pelmo.app:8443/*", "https://app.pelmo.app:8443/*"},
      {"https://*.pelmo.app/*", "https://*.pelmo.app/*"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(movedPattern(c.pattern, "https://app.pelmo.app", "http://localhost:5173"), c.moved) << c.pattern;
  }
  EXPECT_EQ(movedPattern("https://app.pelmo.app/*", "", "http://localhost:5173"), "https://app.pelmo.app/*");
}

TEST(GrantDeclaration, AFileIsReadOnlyWhenItIsARegularFileOfBoundedSize) {
  char folder[] = "/tmp/pelmo-grants-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string base = folder;
  const std::string fifo = base + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = base + "/large.json";
  std::ofstream(large) << std::string(kMaxGrantFileBytes + 1, ' ');
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {base + "/missing.json", base + "/missing.json: No such file or directory (os error 2)"},
      {base, base + ": not a regular file"},
      {fifo, fifo + ": not a regular file"},
      {large, large + ": larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    auto read = readGrantFile(c.path);
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error(), c.error);
  }
  unlink(fifo.c_str());
  unlink(large.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace pelmo::config
