#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "embedded_js.h"
#include "scripts.h"

namespace pelmo::bridge::testing {
namespace {

// handle() claims no call, so the one page script is all this service contributes.
class WithScript final : public host::Service {
 public:
  WithScript(std::string name, std::string script) : name_(std::move(name)), script_(std::move(script)) {}
  std::string name() const override { return name_; }
  std::vector<std::string> pageScripts() const override { return {script_}; }
  bool handle(host::Invocation&) override { return false; }

 private:
  std::string name_, script_;
};

ScriptSettings settings(bool freeze) {
  // The key holds a double quote and a closing tag: rendered as a JavaScript string, the quote
  // becomes \" while </x> stays as it is.
  return ScriptSettings{"KEY\"</x>", "linux", "plugin:bridge|fetch_channel_data", freeze, "/", ":", {"/*shell*/", "/*dialog*/"}};
}

TEST(ScriptSet, OrderAndPlaceholders) {
  ScriptSet set(settings(false));
  auto scripts = set.forWebview("main", "main-view", false);
  ASSERT_EQ(scripts.size(), 9u);
  EXPECT_EQ(scripts[0], js::bridge_object);
  EXPECT_NE(scripts[1].find(R"(const invokeKey = "KEY\"</x>";)"), std::string::npos);
  EXPECT_NE(scripts[1].find(R"(const fetchChannelDataCommand = "plugin:bridge|fetch_channel_data";)"), std::string::npos);
  EXPECT_NE(scripts[2].find(R"(currentWindow: { label: "main" })"), std::string::npos);
  EXPECT_NE(scripts[2].find(R"(currentWebview: { label: "main-view" })"), std::string::npos);
  EXPECT_EQ(scripts[3], js::core);
  EXPECT_NE(scripts[4].find(R"({ sep: "/", delimiter: ":" })"), std::string::npos);
  EXPECT_EQ(scripts[5], js::event_internals);
  EXPECT_EQ(scripts[6], js::print);
  EXPECT_EQ(scripts[7], "/*shell*/");
  EXPECT_EQ(scripts[8], "/*dialog*/");
  for (const auto& script : scripts) EXPECT_EQ(script.find("__PELMO_TEMPLATE_"), std::string::npos) << script;
}

TEST(ScriptSet, FreezeAndZoomOnlyWhenConfigured) {
  ScriptSet frozen(settings(true));
  auto scripts = frozen.forWebview("main", "main", true);
  ASSERT_EQ(scripts.size(), 10u);
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(scripts[3].rfind("Object.freeze(Object.prototype);", 0), 0u);
  EXPECT_NE(scripts[9].find("set_webview_zoom"), std::string::npos);
  EXPECT_NE(scripts[9].find(R"(const isMac = "linux" === 'macos';)"), std::string::npos);
}

TEST(ScriptSet, TheKeyAppearsOnlyInTheTransport) {
  ScriptSet set(settings(false));
  auto scripts = set.forWebview("main", "main", true);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    // Searches for the escaped form of the key, which must be present at index 1 and absent at
    // every other index.
    EXPECT_EQ(scripts[i].find("KEY\\\"") != std::string::npos, i == 1) << i;
  }
}

class DocumentStartScripts : public BridgeFixture {};

TEST_F(DocumentStartScripts, ServicesInRegistrationOrderAndZoomPerWindow) {
  WithScript shell("shell", "/*shell*/"), dialog("dialog", "/*dialog*/");
  services = {&shell, &dialog};
  config::AppSettings zoomed;
  config::WindowSettings window;
  window.label = "main";
  window.zoomHotkeysEnabled = true;
  zoomed.windows.push_back(window);
  settings = zoomed;
  makeBridge();
  auto scripts = bridge->documentStartScripts(*webview);
  // Seven built-in scripts, two from services and the zoom script.
  ASSERT_EQ(scripts.size(), 10u);
  EXPECT_NE(scripts[9].find("set_webview_zoom"), std::string::npos);
  EXPECT_EQ(scripts[7], "/*shell*/");
  EXPECT_EQ(scripts[8], "/*dialog*/");
  EXPECT_NE(scripts[1].find(std::string(kKey)), std::string::npos);
}

}  // namespace
}  // namespace pelmo::bridge::testing
