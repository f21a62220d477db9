// The admitted scripts of a document: on exactly the pages the permission set admits for their
// command, whatever the scheme, port or path form of the grant, and only in the document they
// were decided for. (The real web view runs them in tests/services/gui_test.cpp.)

#include <gtest/gtest.h>

#include "bridge_fixture.h"

namespace pelmo::bridge::testing {
namespace {

class WithAdmittedScript final : public host::Service {
 public:
  std::string name() const override { return "dialog"; }
  std::vector<host::AdmittedScript> admittedPageScripts() const override {
    return {{"/*override*/", "plugin:dialog|message"}};
  }
  bool handle(host::Invocation&) override { return false; }
};

config::CommandGrant grant(std::optional<std::string> remote, std::vector<std::string> windows) {
  config::CommandGrant g;
  if (remote) g.context = config::GrantContext::remote(urlpattern::UrlPattern::create(*remote).value(), *remote);
  for (auto& window : windows) g.windows.emplace_back(window);
  return g;
}

class DocumentScript : public BridgeFixture {
 protected:
  void SetUp() override { services = {&service}; }
  void withGrants(std::vector<config::CommandGrant> allow, std::vector<config::CommandGrant> deny = {}) {
    config::GrantMap allowed, denied;
    allowed["plugin:dialog|message"] = std::move(allow);
    if (!deny.empty()) denied["plugin:dialog|message"] = std::move(deny);
    makeBridge(std::make_shared<const config::AccessPolicy>(std::move(allowed), std::move(denied),
                                                            config::ScopeMap{}, config::ScopeMap{}));
  }
  bool admitted(const std::string& url, const std::shared_ptr<FakeWebView>& view) {
    return !bridge->documentScript(*view, url).empty();
  }
  WithAdmittedScript service;
};

TEST_F(DocumentScript, ExactlyThePagesTheGrantsAdmitWithAndWithoutAPort) {
  withGrants({grant("http://127.0.0.1:18760/*", {"main"}), grant("http://localhost/*", {"main"}),
              grant("https://app.pelmo.app/ventas/*", {"main"}), grant(std::nullopt, {"main"})});
  struct Case {
    const char* url;
    bool admitted;
  };
  const Case cases[] = {
      {"http://127.0.0.1:18760/", true},
      {"http://127.0.0.1:18760/caja?venta=3#total", true},
      {"http://127.0.0.1:18761/", false},
      {"http://127.0.0.1/", false},
      {"http://localhost/", true},
      {"http://localhost:80/caja", true},
      {"http://localhost:5173/", false},
      {"https://localhost/", false},
      {"https://app.pelmo.app/ventas/hoy", true},
      {"https://app.pelmo.app/caja", false},
      {"https://app.pelmo.app:8443/ventas/hoy", false},
      {"pelmo-app://localhost/", true},
      {"pelmo-app://localhost/index.html?offline=1", true},
      {"https://evil.example/", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(admitted(c.url, webview), c.admitted) << c.url;
  // The same pages in another window are not admitted.
  auto other = std::make_shared<FakeWebView>("pop", std::make_shared<FakeWindow>("pop"), "");
  EXPECT_FALSE(admitted("http://127.0.0.1:18760/", other));
  EXPECT_FALSE(admitted("pelmo-app://localhost/", other));
}

TEST_F(DocumentScript, ADenialWinsAndTheShippedSetAdmitsOnlyPackagedPages) {
  withGrants({grant("http://127.0.0.1:18760/*", {"main"})}, {grant("http://127.0.0.1:18760/caja", {})});
  EXPECT_TRUE(admitted("http://127.0.0.1:18760/ventas", webview));
  EXPECT_FALSE(admitted("http://127.0.0.1:18760/caja", webview));

  makeBridge();
  EXPECT_TRUE(admitted("pelmo-app://localhost/", webview));
  EXPECT_FALSE(admitted("https://app.pelmo.app/", webview));
  EXPECT_FALSE(admitted("http://127.0.0.1:18760/", webview));
}

TEST_F(DocumentScript, RunsOnlyInTheDocumentItWasDecidedFor) {
  withGrants({grant("http://127.0.0.1:18760/*", {"main"})});
  EXPECT_EQ(bridge->documentScript(*webview, "http://127.0.0.1:18760/caja?x=\"1\"#total"),
            "if (location.href.split('#')[0] === \"http://127.0.0.1:18760/caja?x=\\\"1\\\"\") {\n/*override*/\n}\n");
}

}  // namespace
}  // namespace pelmo::bridge::testing
