#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <stdexcept>

#include <gtest/gtest.h>

#include <pelmo/config/build_settings.h>
#include <pelmo/program/run.h>
#include <pelmo/support/log.h>

namespace pelmo::program {
namespace {

// An address and the complete script expected for it; the script is compared whole, so a missing
// or doubled escape fails.
struct ScriptCase {
  const char* website;
  const char* script;
};

TEST(RedirectScript, FallsBackToTheWebsiteAsASingleQuotedLiteral) {
  const ScriptCase cases[] = {
      {"https://pelmo.app", "window.location.href = window.__PRODUCTION_URL__ || 'https://pelmo.app';"},
      {"https://x.test/it's", R"(window.location.href = window.__PRODUCTION_URL__ || 'https://x.test/it\'s';)"},
      {"https://x.test/a\\b", R"(window.location.href = window.__PRODUCTION_URL__ || 'https://x.test/a\\b';)"},
      {"https://x.test/\n</script>",
       R"(window.location.href = window.__PRODUCTION_URL__ || 'https://x.test/\n\x3C/script>';)"},
      {"https://x.test/\xE2\x80\xA8", R"(window.location.href = window.__PRODUCTION_URL__ || 'https://x.test/\u2028';)"},
  };
  for (const auto& c : cases) EXPECT_EQ(redirectScript(c.website), c.script) << c.website;
}

TEST(OsErrorText, IsTheSystemDescriptionWithTheNumber) {
  // EAGAIN is 11 on Linux; the wording is the C library's untranslated one.
  EXPECT_EQ(osErrorText(EAGAIN), "Resource temporarily unavailable (os error 11)");
}

TEST(ContextThread, RunsOnAnEightMebibyteStackNamedForItsJob) {
  std::size_t stack = 0;
  char name[32] = {};
  // The lambda runs on the new thread, so pthread_self() describes that thread. It writes to this
  // function's locals, which are read below without a lock, so the call must not return before the
  // build has finished.
  auto built = buildOnContextThread([&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
    return host::StartupContext{};
  });
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(stack, 8u * 1024u * 1024u);
  // Linux allows 15 characters plus the terminator in a thread name, and this one uses all 15; a
  // longer name would be refused.
  EXPECT_STREQ(name, "startup-context");
}

TEST(ContextThread, AThrowingBuildIsReportedAsAPanicInOneLine) {
  // The return type is spelled out because a body that only throws would be deduced as void.
  auto built = buildOnContextThread([]() -> host::StartupContext { throw std::runtime_error("no policy"); });
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "creating the start-up context panicked: no policy");
  EXPECT_EQ(built.error().find('\n'), std::string::npos);
}

TEST(InspectorServerVariables, AreClearedAndOnlyTheDriversStaysUnderAutomation) {
  const char* names[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_SOMETHING_NEW"};
  for (bool automation : {false, true}) {
    // Set again in each round, since the round before has cleared them.
    for (const char* name : names) setenv(name, "127.0.0.1:9", 1);
    setenv("WEBKIT_INSPECTOR", "kept: not of the family", 1);
    host::gtk::clearInspectorServerVariables(automation);
    // Present exactly when automation is true; the other two names must go in both rounds.
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr, automation);
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER"), nullptr);
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_SOMETHING_NEW"), nullptr);
    EXPECT_NE(std::getenv("WEBKIT_INSPECTOR"), nullptr);
    EXPECT_NE(std::getenv("PATH"), nullptr);
  }
  for (const char* name : names) unsetenv(name);
  unsetenv("WEBKIT_INSPECTOR");
}

// What the shipped program makes of a development build's inputs: nothing.
TEST(DefaultRunParts, TheShippedBuildTurnsNothingOnWhateverTheEnvironmentSays) {
  // A grants file that does not exist: a build that read it would end the start with status 2.
  setenv("PELMO_DEVTOOLS", "1", 1);
  setenv("PELMO_DEV_GRANTS", "/nonexistent/grants.json", 1);
  setenv("PELMO_TRACE", "1", 1);
  auto parts = defaultRunParts();
  EXPECT_EQ(parts.development, config::DevelopmentMode{});
  unsetenv("PELMO_DEVTOOLS");
  unsetenv("PELMO_DEV_GRANTS");
  unsetenv("PELMO_TRACE");
}

TEST(ProductContext, CarriesConfigurationPolicyAndAssets) {
  auto built = buildOnContextThread([] { return buildStartupContext(); });
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_NE(built->policy, nullptr);
  ASSERT_NE(built->assets, nullptr);
  EXPECT_TRUE(built->assets->contains("/index.html"));
  ASSERT_NE(built->config.settings.window("main"), nullptr);
}

TEST(ProductContext, TakesTheDeploymentsPrintingTillAndGrants) {
  config::DeploymentSettings deployment = config::builtInDeploymentSettings();
  deployment.printing = {true, "caja-58", "", 58};
  deployment.till = {true, "<Control><Alt>End"};
  deployment.grants.allow = {{"print_receipt", "https://app.pelmo.app/*", {"main"}, {}}};
  const auto context = buildStartupContext(deployment);
  EXPECT_EQ(context.config.settings.printing, deployment.printing);
  EXPECT_EQ(context.config.settings.till, deployment.till);
  const auto app = config::Origin::remote("https://app.pelmo.app/venta");
  EXPECT_TRUE(config::admit(*context.policy, "print_receipt", "main", "main", app).admitted);
  EXPECT_FALSE(config::admit(*context.policy, "print_receipt", "main", "main", config::Origin::local()).admitted)
      << "a program-command grant ends the local pages' automatic admission";
}

// A development build's run: a grant of the shop's settings and one of PELMO_DEV_GRANTS, both
// naming the build's web application, both follow --app-url to the development server.
TEST(ProductContext, TheShopsGrantsAndTheRunsGrantsFileMoveWithTheAppUrl) {
  const std::string buildOrigin(config::buildSettings().appOrigin);
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "pelmo-dev-grants-unit.json";
  std::ofstream(file) << R"({"allow": [{"command": "plugin:dialog|message", "context": {"remote": ")" << buildOrigin
                      << R"(/*"}, "windows": ["main"]}]})";
  config::DevelopmentMode development;
  development.developmentBuild = true;
  development.grantsFile = file.string();
  development.appUrl = "http://localhost:5173/";
  auto additions = developmentAdditions(development, buildOrigin);
  std::filesystem::remove(file);
  ASSERT_TRUE(additions.ok()) << additions.error();
  config::DeploymentSettings deployment = config::builtInDeploymentSettings();
  deployment.grants.allow = {{"print_receipt", buildOrigin + "/*", {"main"}, {}}};
  const auto context = buildStartupContext(deployment, development, *additions);
  EXPECT_EQ(context.config.settings.webAppOrigin, "http://localhost:5173/");
  const auto devServer = config::Origin::remote("http://localhost:5173/venta");
  const auto built = config::Origin::remote(buildOrigin + "/venta");
  for (const char* command : {"print_receipt", "plugin:dialog|message"}) {
    EXPECT_TRUE(config::admit(*context.policy, command, "main", "main", devServer).admitted) << command;
    EXPECT_FALSE(config::admit(*context.policy, command, "main", "main", built).admitted) << command;
  }
}

TEST(DevelopmentAdditions, AGrantsFileAtFaultEndsTheStartWithALinePerFault) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "pelmo-dev-grants-faults.json";
  std::ofstream(file) << "{\"allow\": [{\"command\": \"print_recibo\", \"context\": \"local\"}],\n \"deny\": 1}";
  config::DevelopmentMode development;
  development.developmentBuild = true;
  development.grantsFile = file.string();
  auto additions = developmentAdditions(development, config::buildSettings().appOrigin);
  std::filesystem::remove(file);
  ASSERT_FALSE(additions.ok());
  const std::string at = "pelmo: PELMO_DEV_GRANTS=" + file.string();
  EXPECT_EQ(additions.error(), at + ":1:12: allow[0]: covers no window and no web view\n" + at +
                                   ":1:24: allow[0].command: no service implements the command \"print_recibo\"\n" + at +
                                   ":2:10: deny: must be a list of grants, not 1");
}

TEST(RefusedSettings, TheNoticeSaysInSpanishThatTheyWereNotAppliedAndWhy) {
  const config::SettingsError typo{"/etc/pelmo/settings.json", json::TextPosition{3, 5}, "till.enabld",
                                   "unknown member (the members of \"till\" are enabled and exit_keys)"};
  const config::SettingsError shared{"/etc/pelmo/settings.d/10.json", std::nullopt, "",
                                     "refused: writable by its group (mode 0664)"};
  const std::string lead = "No se aplicaron los ajustes de la tienda; Pelmo funciona con sus valores de fábrica. Motivo: ";
  const auto notice = refusedSettingsNotice({typo});
  EXPECT_EQ(notice.id, "settings");
  EXPECT_EQ(notice.kind, host::WindowNotice::Kind::Warning);
  EXPECT_EQ(notice.text, lead + "/etc/pelmo/settings.json:3:5: till.enabld: unknown member (the members of \"till\" are "
                                "enabled and exit_keys)");
  EXPECT_EQ(refusedSettingsNotice({shared, typo}).text,
            lead + "/etc/pelmo/settings.d/10.json: refused: writable by its group (mode 0664) (y 1 error más)");
  EXPECT_EQ(refusedSettingsNotice({shared, typo, typo}).text,
            lead + "/etc/pelmo/settings.d/10.json: refused: writable by its group (mode 0664) (y 2 errores más)");
}

}  // namespace
}  // namespace pelmo::program

namespace pelmo::program {
namespace {

TEST(SupportLog, OffItReadsNothingAndMakesNothing) {
  int lookups = 0;
  auto environment = [&lookups](const char*) -> const char* {
    ++lookups;
    return "/tmp";
  };
  // The lookup would answer every name with a usable directory, so only the disabled flag can keep
  // the log from starting.
  EXPECT_EQ(startSupportLog(false, environment), std::nullopt);
  EXPECT_EQ(lookups, 0);
  EXPECT_FALSE(log::enabled(log::Level::Error));
}

TEST(SupportLog, OnItWritesUnderTheStateDirectoryAndPelmoLogDebugAddsDebugRecords) {
  char pattern[] = "/tmp/pelmo-state-XXXXXX";
  const std::filesystem::path state = mkdtemp(pattern);
  for (const char* level : {"info", "debug"}) {
    auto environment = [&](const char* name) -> const char* {
      if (std::string_view(name) == "XDG_STATE_HOME") return state.c_str();
      if (std::string_view(name) == "PELMO_LOG") return level;
      // Null stands for an unset variable, as with getenv.
      return nullptr;
    };
    auto file = startSupportLog(true, environment);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, state / "pelmo" / "support.log");
    EXPECT_EQ(log::enabled(log::Level::Debug), std::string_view(level) == "debug") << level;
    // Removed in each round so that "debug" starts without the sink of "info", and none is left
    // when the directory is deleted.
    log::removeSink();
  }
  std::filesystem::remove_all(state);
}

}  // namespace
}  // namespace pelmo::program
