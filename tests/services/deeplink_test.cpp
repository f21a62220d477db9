// The deep-link service's deliveries and commands, with the host's links-opened notification
// raised by the test.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <pelmo/deeplink/deep_link_service.h>
#include <pelmo/host/command_line.h>
#include <pelmo/testing/inert_app.h>

namespace pelmo::deeplink {
namespace {

// Records emitted events and keeps the links listener the service installs.
class LinkApp final : public pelmo::testing::InertApp {
 public:
  // Keeps a copy of the event beside what the service reports as current at that instant, so a
  // test can check which came first, emitting or storing. With no service set, the snapshot is
  // nullopt.
  void emit(std::string_view event, const host::Json& payload, const host::EventTarget&) override {
    // The event goes out before the list is stored.
    events.push_back({std::string(event), payload, service ? service->currentLinks() : std::nullopt});
  }
  void onLinksOpened(host::LinksOpened listener) override { listeners.push_back(std::move(listener)); }
  // Plays the host's part: the arguments pass through the host's own splitting and link parsing,
  // then go to the installed listeners synchronously, so a test can look at events as soon as this
  // returns.
  void open(const std::vector<std::string>& arguments) {
    auto links = host::parseLinks(host::splitCommandLine(arguments).links);
    for (auto& listener : listeners) listener(links);
  }

  struct Emitted {
    std::string event;
    host::Json payload;
    std::optional<std::vector<std::string>> storedWhenEmitted;
  };
  std::vector<Emitted> events;
  std::vector<host::LinksOpened> listeners;
  // Not owned. Set it before calling open in a test that reads storedWhenEmitted.
  DeepLinkService* service = nullptr;
};

// Sends one command and returns its answer. The responder writes into a local of this function, so
// the helper fits only commands that answer before handle returns.
host::Json call(DeepLinkService& service, const std::string& command, host::Json payload = host::Json::object()) {
  std::optional<host::Reply> reply;
  host::Invocation invocation;
  invocation.command = command;
  invocation.payload = std::move(payload);
  invocation.responder = host::Responder([&](host::Reply r) { reply = std::move(r); });
  EXPECT_TRUE(service.handle(invocation));
  EXPECT_TRUE(reply);
  host::Json value = std::get<host::Json>(reply->body);
  // A failed reply is wrapped in an object with an error member, so a refusal cannot be mistaken
  // for a plain value such as true or null.
  return reply->ok ? value : host::Json{{"error", value}};
}

TEST(DeepLinkService, EachDeliveryIsOneEventThenTheStoredList) {
  struct Case {
    std::vector<std::string> arguments;
    host::Json delivered;
  };
  // The second row pins that the scheme comes out in lower case. The last pins that arguments
  // without a link still make a delivery, whose empty array differs from the null read before it.
  const Case cases[] = {
      {{"pelmo://open?sale=42"}, {"pelmo://open?sale=42"}},
      {{"PELMO://open?sale=42"}, {"pelmo://open?sale=42"}},
      {{"pelmo://a", "pelmo://b"}, {"pelmo://a", "pelmo://b"}},
      {{"otro://cosa/1"}, {"otro://cosa/1"}},
      {{"no es un enlace", ""}, host::Json::array()},
  };
  // App and service are new for each case, because the null before the first delivery and the
  // count of one event both depend on starting empty.
  for (const auto& c : cases) {
    LinkApp app;
    DeepLinkService service;
    app.service = &service;
    ASSERT_TRUE(service.initialise(app, nullptr).ok());
    EXPECT_EQ(call(service, "get_current"), nullptr) << "nothing before the first delivery";
    app.open(c.arguments);
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].event, "deep-link://new-url");
    EXPECT_EQ(app.events[0].payload, c.delivered);
    EXPECT_FALSE(app.events[0].storedWhenEmitted.has_value());
    EXPECT_EQ(call(service, "get_current"), c.delivered);
    EXPECT_EQ(call(service, "get_current"), c.delivered) << "reading does not consume";
  }
}

TEST(DeepLinkService, ALaterDeliveryReplacesTheList) {
  LinkApp app;
  DeepLinkService service;
  // The nested braces build {"desktop": {"schemes": ["pelmo"]}}: the innermost pair makes an array
  // of one scheme.
  host::Json section = {{"desktop", {{"schemes", {"pelmo"}}}}};
  ASSERT_TRUE(service.initialise(app, &section).ok());
  EXPECT_EQ(service.schemes(), std::vector<std::string>{"pelmo"});
  app.open({"pelmo://first"});
  app.open({"pelmo://second"});
  EXPECT_EQ(call(service, "get_current"), host::Json({"pelmo://second"}));
  EXPECT_EQ(call(service, "is_registered", {{"protocol", "pelmo"}}), true);
  EXPECT_EQ(call(service, "is_registered", {{"protocol", "http"}}), false);
  // Registering is refused even for a scheme that the settings list.
  EXPECT_TRUE(call(service, "register", {{"protocol", "pelmo"}}).contains("error"));
}

TEST(DeepLinkService, SettingsThatDoNotFitEndStartUp) {
  LinkApp app;
  DeepLinkService service;
  host::Json wrong = {{"desktop", {{"schemes", "pelmo"}}}};
  auto refused = service.initialise(app, &wrong);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "plugins.deep-link: desktop.schemes: invalid type: string, expected a sequence");
}

}  // namespace
}  // namespace pelmo::deeplink
