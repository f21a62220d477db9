// The program's commands called by pages through the real page bridge in the real web view:
// a packaged (local) page reaches them, the remote web application is refused by the
// permission set before they run.

#include <pelmo/commands/command_router.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <pelmo/testhttp/server.h>
#include <pelmo/testing/test_host.h>

#include "test_files.h"

namespace pelmo::testing {
namespace {

// The page's invoke, answering {ok: value} or {error: reason}.
std::string invokeScript(const std::string& command, const std::string& payload) {
  // The command is dumped as JSON to become a quoted JavaScript string, but the payload is pasted
  // in as a raw expression, so callers may write unquoted keys. A rejected call is caught and
  // returned as a value, which lets tests compare refusals like any other answer.
  return "try { return {ok: await window.__PELMO__.invoke(" + Json(command).dump() + ", " + payload +
         ")}; } catch (e) { return {error: e}; }";
}

class CommandsThroughTheBridge : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so tmp can use dir, and both variables are set
  // before SetUp() creates the host. The stub directory comes first on PATH, so its xdg-open is
  // found before a system one; the fallback list is needed because getenv returns null for an
  // unset PATH.
  CommandsThroughTheBridge()
      : tmp(dir.path() / "tmp"),
        tmpdirEnv("TMPDIR", tmp.string()),
        pathEnv("PATH", (dir.path() / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")) {}

  void SetUp() override {
    std::filesystem::create_directories(tmp);
    std::filesystem::create_directories(dir.path() / "bin");
    // Receipts start xdg-open by name through PATH, while URLs go to the opener path given in the
    // settings. Separate record files show which of the two was started.
    writeRecordingStub(dir.path() / "bin" / "xdg-open", dir.path() / "receipt-opened");
    writeRecordingStub(dir.path() / "system-opener", dir.path() / "url-opened");

    TestHostOptions options;
    options.assets = std::make_shared<TestAssets>();
    options.assets->addHtml("/index.html", "<!DOCTYPE html><title>local</title><p>caja</p>");
    const std::string opener = (dir.path() / "system-opener").string();
    options.configure = [opener](host::HostBuilder& builder) {
      // The handler's lambda holds a shared pointer, so the router lives as long as the handler
      // does, beyond the end of this configure function.
      auto router = std::make_shared<commands::CommandRouter>(
          commands::CommandSettings{&config::currentTarget(), opener});
      builder.setCommandHandler([router](host::Invocation& call) {
        if (call.identifier.starts_with("plugin:")) return false;
        return router->route(call);
      });
    };
    host = std::make_unique<TestHost>(std::move(options));
    // A fatal failure in SetUp() makes the test body be skipped, so tests can use host without
    // checking it.
    ASSERT_TRUE(host->started()) << host->error();
    ASSERT_TRUE(host->waitForLoad());
  }

  Json invoke(const std::string& command, const std::string& payload = "{}") {
    auto result = host->evaluate(invokeScript(command, payload), 20s);
    // This is a failure of the evaluation itself; a refused command still evaluates well, to
    // {error: ...}. The null value returned here then fails the caller's comparison without
    // reading an empty result.
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? *result : Json();
  }

  // Destruction runs in reverse: the host goes first, then the two variables, and the directory
  // last.
  TempDir dir;
  std::filesystem::path tmp;
  ScopedEnv tmpdirEnv;
  ScopedEnv pathEnv;
  std::unique_ptr<TestHost> host;
};

TEST_F(CommandsThroughTheBridge, ALocalPageGetsTheApplicationInfo) {
  // The page's own JSON text of the value shows the member order as it arrived.
  auto text = host->evaluate("return JSON.stringify(await window.__PELMO__.invoke('get_app_info', {ignored: 1}));", 20s);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, R"({"version":")" PELMO_VERSION R"(","name":"pelmo-desktop","platform":"linux","arch":"x86_64"})");
}

TEST_F(CommandsThroughTheBridge, ALocalPagePrintsAReceipt) {
  EXPECT_EQ(invoke("print_receipt", R"({htmlContent: "<p>Total: 12,50 €</p>"})"), Json({{"ok", nullptr}}));
  const auto receipt = tmp / "pelmo_receipt.html";
  auto written = readFile(receipt);
  ASSERT_TRUE(written);
  // The size counts bytes, not characters: the euro sign takes 3 in UTF-8, so the content is 23
  // bytes and the file 334.
  EXPECT_EQ(written->size(), 311u + std::string("<p>Total: 12,50 €</p>").size());
  EXPECT_NE(written->find("\n    <p>Total: 12,50 €</p>\n</body>\n</html>"), std::string::npos);
  // The command's answer does not mean that the stub has finished writing, so the record is waited
  // for.
  EXPECT_EQ(waitForFile(dir.path() / "receipt-opened"), receipt.string());

  EXPECT_EQ(invoke("print_receipt").dump(),
            R"({"error":"invalid args `htmlContent` for command `print_receipt`: command print_receipt missing required key htmlContent"})");
}

TEST_F(CommandsThroughTheBridge, ALocalPageOpensAnExternalUrl) {
  EXPECT_EQ(invoke("open_external_url", R"({url: "https://pelmo.app/ayuda?x=1&y=ñ"})"), Json({{"ok", nullptr}}));
  EXPECT_EQ(waitForFile(dir.path() / "url-opened"), "https://pelmo.app/ayuda?x=1&y=ñ");
}

TEST_F(CommandsThroughTheBridge, AnUnknownProgramCommandIsNotFound) {
  // The trailing space is part of the name, which matches no command; it also explains the two
  // spaces in the message.
  EXPECT_EQ(invoke("get_app_info "), Json({{"error", "Command get_app_info  not found"}}));
}

TEST_F(CommandsThroughTheBridge, TheRemoteWebApplicationIsRefusedEveryCommand) {
  testhttp::Server server;
  server.route("/", testhttp::Response::text(200, "<!DOCTYPE html><title>remote</title>", "text/html"));
  host->navigate(server.baseUrl() + "/");
  // The local page loaded in SetUp() was the first load, so the remote page is the second.
  ASSERT_TRUE(host->waitForLoad(2));
  ASSERT_EQ(host->evaluate("return document.title;").value(), "remote");

  EXPECT_EQ(invoke("get_app_info"), Json({{"error", "Command get_app_info not allowed by ACL"}}));
  EXPECT_EQ(invoke("print_receipt", R"({htmlContent: "<p>x</p>"})"),
            Json({{"error", "Command print_receipt not allowed by ACL"}}));
  EXPECT_EQ(invoke("open_external_url", R"({url: "https://pelmo.app"})"),
            Json({{"error", "Command open_external_url not allowed by ACL"}}));
  // A refusal message alone would not show that nothing ran; the untouched temporary directory
  // does.
  EXPECT_FALSE(std::filesystem::exists(tmp / "pelmo_receipt.html"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

}  // namespace
}  // namespace pelmo::testing
