#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <pelmo/config/access_policy.h>
#include <pelmo/config/deployment_grants.h>

namespace {

using pelmo::config::AccessPolicy;
using pelmo::config::CommandGrant;
using pelmo::config::GrantContext;
using pelmo::config::GrantMap;
using pelmo::config::Origin;

// The specified table; deployment grants come on top of it (see DeploymentDeclaration below).
const AccessPolicy& shipped() {
  // Built on first use and then kept until the program ends, so references into its tables stay
  // valid while a test loops over them.
  static const AccessPolicy policy = pelmo::config::buildBaseAccessPolicy();
  return policy;
}

// These stand above the tables that copy them, because objects at namespace scope in one file are
// initialised in the order of their definition.
const Origin kStartPage = Origin::local();
const Origin kWebApp = Origin::remote("https://app.pelmo.app/ventas");

// One call and the number of grants it should find. The number is compared exactly, so an
// identifier that gained a second matching grant would fail as surely as one that lost its only
// grant. The views point at string literals and therefore stay valid for the whole run.
struct ResolveCase {
  std::string_view what;
  std::string_view identifier;
  std::string_view window;
  Origin origin;
  std::size_t grants;
};

class ShippedPolicyResolves : public testing::TestWithParam<ResolveCase> {};

// The web-view label is fixed at "main", so a difference between two rows comes from the
// identifier, the window or the origin alone.
TEST_P(ShippedPolicyResolves, Grants) {
  const ResolveCase& c = GetParam();
  const auto grants = shipped().resolve(c.identifier, c.window, "main", c.origin);
  EXPECT_EQ(grants.size(), c.grants) << c.what;
}

// The near misses show that matching is exact: "main2" and "mainwindow" begin with the granted
// label but get nothing, and a change of letter case in the window, the prefix, the service or the
// command gives 0 as well. A 0 here doesn't settle whether the call is refused: get_app_info from
// the start page finds no grant, yet the admission table further down expects it to be admitted.
INSTANTIATE_TEST_SUITE_P(
    Table, ShippedPolicyResolves,
    testing::Values(
        ResolveCase{"dialog message from the start page", "plugin:dialog|message", "main", kStartPage, 1},
        ResolveCase{"dialog message from the web application", "plugin:dialog|message", "main", kWebApp, 0},
        ResolveCase{"program command from a remote page", "get_app_info", "main", kWebApp, 0},
        ResolveCase{"program command from the start page (no entry)", "get_app_info", "main", kStartPage, 0},
        ResolveCase{"window close, local", "plugin:window|close", "main", kStartPage, 0},
        ResolveCase{"window close, remote", "plugin:window|close", "main", kWebApp, 0},
        ResolveCase{"webview creation, local", "plugin:webview|create_webview_window", "main", kStartPage, 0},
        ResolveCase{"webview creation, remote", "plugin:webview|create_webview_window", "main", kWebApp, 0},
        ResolveCase{"shell execute, local", "plugin:shell|execute", "main", kStartPage, 0},
        ResolveCase{"shell execute, remote", "plugin:shell|execute", "main", kWebApp, 0},
        ResolveCase{"window that begins with main", "plugin:dialog|message", "main2", kStartPage, 0},
        ResolveCase{"window mainwindow", "plugin:dialog|message", "mainwindow", kStartPage, 0},
        ResolveCase{"window in other letter case", "plugin:dialog|message", "Main", kStartPage, 0},
        ResolveCase{"identifier in other letter case", "plugin:Dialog|message", "main", kStartPage, 0},
        ResolveCase{"command name in other letter case", "plugin:dialog|Message", "main", kStartPage, 0},
        ResolveCase{"prefix in other letter case", "Plugin:dialog|message", "main", kStartPage, 0},
        ResolveCase{"identifier without prefix", "dialog|message", "main", kStartPage, 0},
        ResolveCase{"unknown identifier", "plugin:nothing|here", "main", kStartPage, 0},
        ResolveCase{"empty identifier", "", "main", kStartPage, 0},
        ResolveCase{"updater check", "plugin:updater|check", "main", kStartPage, 1},
        ResolveCase{"web-view framework version", "plugin:app|webview_version", "main", kStartPage, 1}));

// Looks inside the single grant that the first row of the table above only counts. An empty
// web-view list and an unset scope mean that the window label and the local context are its only
// conditions.
TEST(ShippedPolicy, GrantedEntryIsLocalForWindowMain) {
  const auto grants = shipped().resolve("plugin:dialog|message", "main", "main", kStartPage);
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].context.kind(), GrantContext::Kind::Local);
  ASSERT_EQ(grants[0].windows.size(), 1u);
  EXPECT_EQ(grants[0].windows[0].pattern(), "main");
  EXPECT_TRUE(grants[0].webviews.empty());
  EXPECT_FALSE(grants[0].scope.has_value());
}

// Pins the whole table, so a grant added or removed in the shipped policy fails here until the
// numbers are changed on purpose.
TEST(ShippedPolicy, HoldsExactlyTheGrantedTable) {
  const AccessPolicy& policy = shipped();
  EXPECT_EQ(policy.allowed().size(), 119u);
  EXPECT_TRUE(policy.denied().empty());
  EXPECT_TRUE(policy.commandScopes().empty());
  EXPECT_TRUE(policy.globalScopes().empty());
  EXPECT_FALSE(policy.definesProgramCommands());

  // These counts add up to the 119 identifiers expected above; a change to one service has to be
  // made in both places.
  const std::map<std::string, std::size_t> expectedPerService = {
      {"app", 8},   {"deep-link", 1}, {"dialog", 3},     {"event", 4},  {"image", 5},
      {"menu", 22}, {"notification", 16}, {"path", 8},   {"process", 2}, {"resources", 1},
      {"shell", 1}, {"tray", 12},     {"updater", 4},    {"webview", 4}, {"window", 28}};
  std::map<std::string, std::size_t> perService;
  // The shape of each identifier is asserted before it is cut up, since the cut relies on the
  // prefix and the bar being there.
  for (const auto& [identifier, grants] : policy.allowed()) {
    ASSERT_TRUE(identifier.starts_with("plugin:")) << identifier;
    const std::size_t bar = identifier.find('|');
    ASSERT_NE(bar, std::string::npos) << identifier;
    // The prefix "plugin:" is 7 characters long, so the service name runs from index 7 to the bar.
    // In "plugin:dialog|message" the bar is at 13, and substr(7, 6) gives "dialog".
    ++perService[identifier.substr(7, bar - 7)];
    ASSERT_EQ(grants.size(), 1u) << identifier;
    EXPECT_EQ(grants[0].context.kind(), GrantContext::Kind::Local) << identifier;
    ASSERT_EQ(grants[0].windows.size(), 1u) << identifier;
    EXPECT_EQ(grants[0].windows[0].pattern(), "main") << identifier;
    EXPECT_TRUE(grants[0].webviews.empty()) << identifier;
    EXPECT_FALSE(grants[0].scope) << identifier;
  }
  // Comparing whole maps also catches a service that is missing or that nobody listed, which a
  // loop over the expected names could overlook.
  EXPECT_EQ(perService, expectedPerService);
}

// Looks the keys up directly instead of resolving a call, so a grant limited to some other window
// or origin would be found too.
TEST(ShippedPolicy, GrantsNoWindowCommandThatChangesAWindow) {
  for (std::string_view command : {"close", "hide", "destroy", "set_position", "set_size", "set_title", "minimize",
                                   "maximize", "start_dragging", "create"}) {
    const std::string identifier = "plugin:window|" + std::string(command);
    EXPECT_EQ(shipped().allowed().count(identifier), 0u) << identifier;
  }
  EXPECT_EQ(shipped().allowed().count("plugin:deep-link|register"), 0u);
}

// The program's policy is the base table plus the deployment declaration; the declaration
// in the source tree must build, and when it declares nothing the policy is the base table.
TEST(DeploymentDeclaration, BuildsOnTopOfTheBaseTable) {
  auto policy = pelmo::config::buildAccessPolicy();
  ASSERT_TRUE(policy) << policy.error();
  for (const auto& [identifier, grants] : shipped().allowed()) {
    EXPECT_TRUE(policy->allowed().count(identifier)) << identifier;
  }
  // The build's declaration (PELMO_DEPLOYMENT_GRANTS), as compiled in.
  const auto& declaration = pelmo::config::builtInGrants();
  if (declaration.allow.empty() && declaration.deny.empty()) {
    EXPECT_EQ(policy->allowed().size(), 119u);
    EXPECT_TRUE(policy->denied().empty());
    EXPECT_FALSE(policy->definesProgramCommands());
  }
}

// Unlike ResolveCase, this expects the final decision, which for program commands isn't the same
// as having a grant.
struct AdmissionCase {
  std::string_view what;
  std::string_view identifier;
  std::string_view window;
  Origin origin;
  bool admitted;
};

class ShippedPolicyAdmits : public testing::TestWithParam<AdmissionCase> {};

TEST_P(ShippedPolicyAdmits, Outcome) {
  const AdmissionCase& c = GetParam();
  EXPECT_EQ(pelmo::config::admit(shipped(), c.identifier, c.window, "main", c.origin).admitted, c.admitted) << c.what;
}

// The shipped policy has no program-command entries, and in that state a local page may call those
// commands without a grant. The window doesn't matter then: open_external_url passes from "other",
// while dialog|message, which needs its grant, fails there. The web application gets neither kind.
INSTANTIATE_TEST_SUITE_P(
    Table, ShippedPolicyAdmits,
    testing::Values(
        AdmissionCase{"granted service command, start page", "plugin:dialog|message", "main", kStartPage, true},
        AdmissionCase{"other service command, start page", "plugin:shell|execute", "main", kStartPage, false},
        AdmissionCase{"program command, start page", "get_app_info", "main", kStartPage, true},
        AdmissionCase{"program command print_receipt, start page", "print_receipt", "main", kStartPage, true},
        AdmissionCase{"granted service command, other window", "plugin:dialog|message", "other", kStartPage, false},
        AdmissionCase{"program command, local page in another window", "open_external_url", "other", kStartPage, true},
        AdmissionCase{"granted service command, web application", "plugin:dialog|message", "main", kWebApp, false},
        AdmissionCase{"program command, web application", "get_app_info", "main", kWebApp, false},
        AdmissionCase{"program command, web application, other window", "print_receipt", "x", kWebApp, false}));

// A policy built in the test: a remote grant with a URL pattern, a denied entry, web-view
// patterns and a program-command entry.
AccessPolicy testPolicy() {
  auto pattern = pelmo::urlpattern::UrlPattern::create("https://app.example.test/ventas/*");
  EXPECT_TRUE(pattern) << (pattern ? "" : pattern.error());
  CommandGrant remote;
  remote.context = GrantContext::remote(*pattern);
  remote.windows.emplace_back("main");
  // No context is set here, so the default applies, which the tests below see as Local.
  CommandGrant local;
  local.windows.emplace_back("main");
  // Has a web-view pattern and no window pattern, so that the web-view label alone decides. Its
  // scope is a name, looked up in the scope map filled further down.
  CommandGrant panel;
  panel.webviews.emplace_back("panel-?");
  panel.scope = "panels";
  // Denies the same pages that the remote grant allows, in whatever window they run.
  CommandGrant deniedRemote;
  deniedRemote.context = GrantContext::remote(*pattern);
  deniedRemote.windows.emplace_back("*");

  GrantMap allowed;
  // Two grants under one identifier let the tests see that resolve returns just those that fit the
  // origin.
  allowed["plugin:dialog|message"] = {local, remote};
  allowed["plugin:dialog|open"] = {local, remote};
  allowed["plugin:notification|notify"] = {panel};
  // An identifier without the "plugin:" prefix is a program command, and this one entry makes
  // definesProgramCommands true.
  allowed["print_receipt"] = {remote};
  GrantMap denied;
  denied["plugin:dialog|open"] = {deniedRemote};
  pelmo::config::ScopeMap scopes;
  scopes["panels"] = {nlohmann::json{{"path", "$TEMP/*"}}};
  return AccessPolicy(std::move(allowed), std::move(denied), std::move(scopes), {});
}

TEST(BuiltPolicy, RemoteGrantFollowsItsUrlPattern) {
  const AccessPolicy policy = testPolicy();
  // The query string isn't part of the pattern and doesn't stop the match. The refused addresses
  // below each differ in one part, namely path, host or scheme, and the last one can't be parsed
  // as a URL at all.
  const auto fromApp = policy.resolve("plugin:dialog|message", "main", "main", Origin::remote("https://app.example.test/ventas/caja?x=1"));
  ASSERT_EQ(fromApp.size(), 1u);
  EXPECT_EQ(fromApp[0].context.kind(), GrantContext::Kind::Remote);
  EXPECT_TRUE(policy.resolve("plugin:dialog|message", "main", "main", Origin::remote("https://app.example.test/otra")).empty());
  EXPECT_TRUE(policy.resolve("plugin:dialog|message", "main", "main", Origin::remote("https://evil.test/ventas/x")).empty());
  EXPECT_TRUE(policy.resolve("plugin:dialog|message", "main", "main", Origin::remote("http://app.example.test/ventas/x")).empty());
  EXPECT_TRUE(policy.resolve("plugin:dialog|message", "main", "main", Origin::remote("not a url")).empty());
  // The local grant covers only the local page, and only it.
  const auto fromStart = policy.resolve("plugin:dialog|message", "main", "main", Origin::local());
  ASSERT_EQ(fromStart.size(), 1u);
  EXPECT_EQ(fromStart[0].context.kind(), GrantContext::Kind::Local);
}

TEST(BuiltPolicy, DeniedEntryWinsForTheOriginItMatches) {
  const AccessPolicy policy = testPolicy();
  // The allowed table does hold a remote grant for this page, so the empty result comes from the
  // denial.
  EXPECT_TRUE(policy.resolve("plugin:dialog|open", "main", "main", Origin::remote("https://app.example.test/ventas/x")).empty());
  // The denial is remote; a local page keeps its grant.
  EXPECT_EQ(policy.resolve("plugin:dialog|open", "main", "main", Origin::local()).size(), 1u);
}

TEST(BuiltPolicy, WebviewPatternCoversAnyWindow) {
  const AccessPolicy policy = testPolicy();
  const auto grants = policy.resolve("plugin:notification|notify", "anything", "panel-1", Origin::local());
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].scope, "panels");
  EXPECT_EQ(policy.commandScopes().at("panels").size(), 1u);
  // The "?" stands for exactly one character: "panel-1" fits "panel-?", but "panel-10" has one too
  // many.
  EXPECT_TRUE(policy.resolve("plugin:notification|notify", "main", "panel-10", Origin::local()).empty());
}

TEST(BuiltPolicy, ProgramCommandEntriesEndAutomaticLocalAdmission) {
  const AccessPolicy policy = testPolicy();
  // The shipped policy answers false here and admits both commands from a local page; the single
  // print_receipt entry turns that off for every program command, listed or not.
  EXPECT_TRUE(policy.definesProgramCommands());
  // print_receipt has only a remote grant: local pages lose it, get_app_info has none at all.
  EXPECT_FALSE(pelmo::config::admit(policy, "print_receipt", "main", "main", Origin::local()).admitted);
  EXPECT_FALSE(pelmo::config::admit(policy, "get_app_info", "main", "main", Origin::local()).admitted);
  EXPECT_TRUE(pelmo::config::admit(policy, "print_receipt", "main", "main",
                                   Origin::remote("https://app.example.test/ventas/caja"))
                  .admitted);
}

TEST(BuiltPolicy, AnswersTheSameOnEveryThread) {
  const AccessPolicy policy = testPolicy();
  const Origin app = Origin::remote("https://app.example.test/ventas/caja");
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread adds to its own element and
  // needs no lock.
  std::vector<int> answers(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop goes on changing it; the rest is shared by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        answers[t] += static_cast<int>(policy.resolve("plugin:dialog|message", "main", "main", app).size());
        answers[t] += static_cast<int>(policy.resolve("plugin:dialog|open", "main", "main", app).size());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each round adds 1 for dialog|message and 0 for the denied dialog|open, so 500 rounds give 500.
  for (int count : answers) EXPECT_EQ(count, 500);
}

TEST(BuiltPolicy, StaysUsableAfterMove) {
  AccessPolicy first = testPolicy();
  // Only the new object is used from here on; its answers must not depend on anything left behind
  // in the old one.
  AccessPolicy second = std::move(first);
  EXPECT_EQ(second.resolve("plugin:dialog|message", "main", "main", Origin::local()).size(), 1u);
}

}  // namespace
