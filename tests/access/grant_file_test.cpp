// Grants files read at run time (a development build's PELMO_DEV_GRANTS), through the reader of
// the shop's settings' grants: what the build refuses is refused here too, each fault with its
// place; the grants read are added to the permission set, and a moved web application takes
// its grants along.

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <pelmo/config/access_policy.h>
#include <pelmo/config/deployment_grants.h>

namespace pelmo::config {
namespace {

const std::string kData = std::string(PELMO_SOURCE_DIR) + "/tests/access/data/";

std::vector<std::string> errorTexts(const std::vector<json::FileError>& errors) {
  std::vector<std::string> texts;
  for (const auto& error : errors) texts.push_back(error.text());
  return texts;
}

// The faults of a grants file's text, as the file "g.json".
std::vector<std::string> faultsOf(std::string_view text) {
  std::vector<json::LocatedError> errors;
  readGrantDeclarations(text, errors);
  return errorTexts(json::fileErrors("g.json", std::move(errors)));
}

// The files the build's reader refuses (tests/access/CMakeLists.txt), refused here too.
TEST(GrantFile, RefusesWhatTheBuildRefusesEachFaultWithItsPlace) {
  struct Case {
    const char* file;
    std::string error;  // after "<path>:"
  };
  const Case cases[] = {
      {"bad-bad-context.json", "1:54: allow[0].context: must be \"local\" or {\"remote\": pattern}, not \"remote\""},
      {"bad-command-not-string.json", "1:26: deny[0].command: must be a string, not 5"},
      {"bad-no-labels.json", "1:14: allow[0]: covers no window and no web view"},
      {"bad-unknown-command.json", "1:27: allow[0].command: no service implements the command \"print_recibo\""},
      {"bad-unknown-member.json", "1:16: grants: unknown member (a grants file has allow and deny)"},
      {"bad-not-json.json", "2:1: allow[0]: not valid JSON: invalid value"},
  };
  for (const auto& c : cases) {
    const GrantFile read = readGrantFile(kData + c.file);
    EXPECT_EQ(errorTexts(read.errors), std::vector<std::string>{kData + c.file + ":" + c.error}) << c.file;
    EXPECT_EQ(read.grants, GrantDeclarations{}) << c.file;
  }
}

TEST(GrantFile, EachFaultNamedByItsPlace) {
  struct Case {
    const char* json;
    std::vector<std::string> errors;  // none: accepted
  };
  const Case cases[] = {
      {R"({})", {}},
      {R"({"allow": [], "deny": []})", {}},
      {R"([])", {"g.json:1:1: must be an object with \"allow\" and \"deny\" lists, not an array"}},
      {R"({"allow": [], "allow": []})", {"g.json:1:15: allow: the member is named twice (also at line 1, column 2)"}},
      {R"({"allow": {}})", {"g.json:1:11: allow: must be a list of grants, not an object"}},
      {R"({"allow": [1]})", {"g.json:1:12: allow[0]: must be a grant (an object), not 1"}},
      {R"({"allow": [{"command": "get_app_info", "context": "local", "windows": ["main"], "scope": 1}]})",
       {"g.json:1:81: allow[0].scope: unknown member (a grant has command, context, windows and webviews)"}},
      {R"({"allow": [{"command": "", "context": "local", "windows": ["main"]}]})",
       {"g.json:1:24: allow[0].command: is empty"}},
      {R"({"allow": [{"command": "x", "context": "local", "windows": ["main"]}]})",
       {"g.json:1:24: allow[0].command: no service implements the command \"x\""}},
      {R"({"allow": [{"command": "get_app_info", "windows": ["main"]}]})",
       {"g.json:1:12: allow[0]: has no context (\"local\" or {\"remote\": pattern})"}},
      {R"({"allow": [{"context": "local", "windows": ["main"]}]})", {"g.json:1:12: allow[0]: has no command"}},
      {R"({"allow": [{"command": "get_app_info", "context": {"remote": "https://a.test/*", "x": 1}, "windows": ["main"]}]})",
       {"g.json:1:51: allow[0].context: must be \"local\" or {\"remote\": pattern}, not an object"}},
      {R"({"allow": [{"command": "get_app_info", "context": {"remote": ""}, "windows": ["main"]}]})",
       {"g.json:1:62: allow[0].context.remote: is empty"}},
      {R"({"allow": [{"command": "get_app_info", "context": {"remote": "https://a.test/(*"}, "windows": ["main"]}]})",
       {"g.json:1:62: allow[0].context.remote: is not a URL pattern: "}},
      {R"({"allow": [{"command": "get_app_info", "context": "local", "windows": "main"}]})",
       {"g.json:1:71: allow[0].windows: must be a list of label patterns, not \"main\""}},
      {R"({"allow": [{"command": "get_app_info", "context": "local", "windows": ["main", 2]}]})",
       {"g.json:1:80: allow[0].windows[1]: must be a string, not 2"}},
      {R"({"allow": [{"command": "get_app_info", "context": "local", "webviews": [""]}]})",
       {"g.json:1:73: allow[0].webviews[0]: is empty"}},
      {R"({"deny": [{"command": "get_app_info", "context": "local"}]})", {}},
      // Every fault of the file, in the order of the text.
      {R"({"allow": [{"command": "get_app_info", "context": "local", "windows": ["main"]}], "deny": [{"context": "local"}], "scope": 1})",
       {"g.json:1:92: deny[0]: has no command", "g.json:1:115: scope: unknown member (a grants file has allow and deny)"}},
  };
  for (const auto& c : cases) {
    const auto errors = faultsOf(c.json);
    if (c.errors.size() == 1 && c.errors.front().ends_with(": ")) {
      // A pattern's own error follows the URL pattern reader's words.
      ASSERT_EQ(errors.size(), 1u) << c.json;
      EXPECT_EQ(errors.front().substr(0, c.errors.front().size()), c.errors.front()) << c.json;
    } else {
      EXPECT_EQ(errors, c.errors) << c.json;
    }
  }
}

// The sample the build compiles in (deployment_grants_test.cpp) read at run time gives the same
// grants; its remote grants follow the web application to the address of the run.
TEST(GrantFile, AddedGrantsAdmitWhatTheyNameAndMoveWithTheWebApplication) {
  const GrantFile sample = readGrantFile(kData + "sample-deployment-grants.json");
  ASSERT_FALSE(sample.refused()) << sample.errors.front().text();
  ASSERT_EQ(sample.grants.allow.size(), 4u);
  EXPECT_EQ(sample.grants.allow[1], (GrantDeclaration{"get_app_info", "https://app.example.test/*", {"main"}, {}}));
  EXPECT_EQ(sample.grants.deny, (std::vector<GrantDeclaration>{{"plugin:dialog|open", std::nullopt, {}, {}}}));

  PolicyAdditions additions;
  additions.grants = sample.grants;
  auto policy = buildAccessPolicy({}, additions);
  ASSERT_TRUE(policy.ok()) << policy.error();
  const Origin app = Origin::remote("https://app.example.test/ventas");
  EXPECT_EQ(policy->resolve("plugin:dialog|message", "main", "main", app).size(), 1u);
  EXPECT_TRUE(admit(*policy, "get_app_info", "main", "main", app).admitted);
  EXPECT_TRUE(policy->resolve("plugin:dialog|open", "main", "main", Origin::local()).empty());
  EXPECT_FALSE(admit(*policy, "print_receipt", "main", "main", Origin::local()).admitted);

  additions.movedFrom = "https://app.example.test";
  additions.movedTo = "http://127.0.0.1:5173";
  auto moved = buildAccessPolicy({}, additions);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_TRUE(moved->resolve("plugin:dialog|message", "main", "main", app).empty());
  auto grants = moved->resolve("plugin:dialog|message", "main", "main", Origin::remote("http://127.0.0.1:5173/caja"));
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grantText(declaredForm("plugin:dialog|message", grants[0])),
            R"({"command":"plugin:dialog|message","context":{"remote":"http://127.0.0.1:5173/*"},"windows":["main"]})");
}

// The deployment's grants (the build's or the shop's settings') and a run's added ones meet in
// one permission set, and a moved web application takes both along; a denial of either holds.
TEST(GrantFile, TheDeploymentsGrantsAndTheRunsMoveTogether) {
  GrantDeclarations deployment;
  deployment.allow = {{"print_receipt", "https://app.pelmo.app/*", {"main"}, {}}};
  deployment.deny = {{"plugin:dialog|open", "https://app.pelmo.app/*", {}, {}}};
  PolicyAdditions additions;
  additions.grants.allow = {{"plugin:dialog|message", "https://app.pelmo.app/*", {"main"}, {}},
                            {"plugin:dialog|open", "https://app.pelmo.app/*", {"main"}, {}}};
  additions.movedFrom = "https://app.pelmo.app";
  additions.movedTo = "http://localhost:5173";
  auto policy = buildAccessPolicy(deployment, additions);
  ASSERT_TRUE(policy.ok()) << policy.error();
  const Origin devServer = Origin::remote("http://localhost:5173/ventas");
  const Origin production = Origin::remote("https://app.pelmo.app/ventas");
  for (const char* command : {"print_receipt", "plugin:dialog|message"}) {
    EXPECT_TRUE(admit(*policy, command, "main", "main", devServer).admitted) << command;
    EXPECT_FALSE(admit(*policy, command, "main", "main", production).admitted) << command;
  }
  EXPECT_FALSE(admit(*policy, "plugin:dialog|open", "main", "main", devServer).admitted);
}

TEST(GrantFile, OnlyAPatternThatBeginsWithTheOriginMoves) {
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

TEST(GrantFile, IsReadOnlyWhenItIsARegularFileOfBoundedSize) {
  char folder[] = "/tmp/pelmo-grants-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string base = folder;
  const std::string fifo = base + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = base + "/large.json";
  std::ofstream(large) << std::string(kMaxGrantFileBytes + 1, ' ');
  const std::string linked = base + "/linked.json";
  ASSERT_EQ(symlink((kData + "sample-deployment-grants.json").c_str(), linked.c_str()), 0);
  // Anyone's: the developer's file need not be root's, nor kept from others.
  const std::string shared = base + "/shared.json";
  std::ofstream(shared) << R"({"allow": []})";
  chmod(shared.c_str(), 0666);
  if (geteuid() == 0) ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
  struct Case {
    std::string path;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {base + "/missing.json", base + "/missing.json: no such file"},
      {base, base + ": a folder, not a regular file"},
      {fifo, fifo + ": not a regular file"},
      {large, large + ": larger than 1048576 bytes"},
      // The developer's own file: a link to it is followed.
      {linked, ""},
      {shared, ""},
  };
  for (const auto& c : cases) {
    const GrantFile read = readGrantFile(c.path);
    EXPECT_EQ(errorTexts(read.errors), c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error})
        << c.path;
  }
  unlink(shared.c_str());
  unlink(linked.c_str());
  unlink(fifo.c_str());
  unlink(large.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace pelmo::config
