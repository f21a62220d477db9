// NotificationRequest decoding and what a request shows.

#include <string>

#include <gtest/gtest.h>

#include <pelmo/notification/notification_request.h>
#include <pelmo/notification/notification_service.h>

namespace pelmo::notification {
namespace {

using host::Json;

// Exercises, without a bus or a window, the two steps between a page's JSON and a desktop
// notification. Decoding turns the JSON into a typed request or an error text, and
// desktopNotification combines a request with the application's settings into what is shown. The
// first two tests cover accepted and refused input, comparing error texts word for word; the last
// one covers fallbacks and mappings.
TEST(NotificationRequest, AcceptsEveryMemberInItsType) {
  // One payload mixes the less obvious accepted forms: a negative id, null for optional members,
  // free-form content under extra, and a member the decoder does not know, which is ignored rather
  // than refused.
  auto request = decodeNotificationRequest(Json::parse(R"({
    "id": -7, "channelId": "ventas", "title": "Venta", "body": "Total <b>&</b>", "largeBody": null,
    "summary": "s", "actionTypeId": "a", "group": "g", "groupSummary": true, "sound": "bell",
    "inboxLines": ["uno", "dos"], "icon": "https://evil.example/x.png", "largeIcon": null, "iconColor": "#fff",
    "attachments": [{"id": "r", "url": "HTTPS://Pelmo.app/r.pdf"}], "extra": {"any": [1, {"x": null}]},
    "ongoing": false, "autoCancel": true, "silent": false, "unknownMember": {"ignored": true},
    "schedule": {"at": {"date": "2026-12-18T10:00:00Z", "repeating": false, "allowWhileIdle": true}}
  })"));
  ASSERT_TRUE(request.ok()) << request.error();
  EXPECT_EQ(request->id, -7);
  EXPECT_EQ(request->title, "Venta");
  // An explicit null ends up the same as a member left out.
  EXPECT_FALSE(request->largeBody.has_value());
  EXPECT_EQ(request->inboxLines, (std::vector<std::string>{"uno", "dos"}));
  ASSERT_TRUE(request->attachments.has_value());
  EXPECT_EQ((*request->attachments)[0].url, "https://pelmo.app/r.pdf");
  ASSERT_TRUE(request->schedule.has_value());
  // std::get throws if the variant holds another schedule form, so this line also checks that "at"
  // was chosen.
  EXPECT_TRUE(std::get<ScheduleAt>(*request->schedule).allowWhileIdle);
}

// Null is judged by member: title, body, sound and schedule take it, while silent, id, inboxLines
// and extra refuse it. Errors also separate a wrong type from a value out of range. For id, 1.5 is
// an invalid type, but 2147483648, one above the largest i32, is an invalid value; an hour of 256
// likewise just misses u8, which ends at 255.
TEST(NotificationRequest, EveryTypeRuleNullAndScheduleForm) {
  struct Case {
    const char* options;
    const char* error;  // nullptr: accepted
  };
  // A schedule must be an object with exactly one key naming its form, so an empty object and one
  // with two keys get the same error, and a bare "at" string gets another. Interval names ignore
  // case, since "TwoWeeks" passes although the list of variants spells it twoweeks.
  const Case cases[] = {
      {R"({})", nullptr},
      {R"({"title": null, "body": null, "sound": null, "schedule": null})", nullptr},
      {R"({"silent": "yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"silent": null})", "invalid type: null, expected a boolean"},
      {R"({"ongoing": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"id": null})", "invalid type: null, expected i32"},
      {R"({"id": 2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"id": 1.5})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"title": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"inboxLines": null})", "invalid type: null, expected a sequence"},
      {R"({"inboxLines": ["a", 2]})", "invalid type: integer `2`, expected a string"},
      {R"({"extra": null})", "invalid type: null, expected a map"},
      {R"({"extra": []})", "invalid type: sequence, expected a map"},
      {R"({"attachments": [{"id": "a"}]})", "missing field `url`"},
      {R"({"attachments": [{"id": "a", "url": "not a url"}]})", "relative URL without a base"},
      {R"({"schedule": {"interval": {"interval": {"hour": 8, "minute": 30}, "allowWhileIdle": false}}})", nullptr},
      {R"({"schedule": {"interval": {"interval": {"hour": 256}}}})", "invalid value: integer `256`, expected u8"},
      {R"({"schedule": {"every": {"interval": "TwoWeeks", "count": 2}}})", nullptr},
      {R"({"schedule": {"every": {"interval": "fortnight", "count": 2}}})",
       "unknown variant `fortnight`, expected one of `year`, `month`, `twoweeks`, `week`, `day`, `hour`, `minute`, `second`"},
      {R"({"schedule": {"every": {"interval": "day"}}})", "missing field `count`"},
      {R"({"schedule": {"at": {"date": "mañana"}}})", "invalid date `mañana`: unexpected character 'm' while parsing year"},
      {R"({"schedule": {"at": {"repeating": true}}})", "missing field `date`"},
      {R"({"schedule": {"at": {"date": "2026-12-18T10:00:00Z", "repeating": "no"}}})",
       R"(invalid type: string "no", expected a boolean)"},
      {R"({"schedule": {}})", "invalid type: map, expected map with a single key"},
      {R"({"schedule": {"at": {}, "every": {}}})", "invalid type: map, expected map with a single key"},
      {R"({"schedule": {"cron": {}}})", "unknown variant `cron`, expected one of `at`, `interval`, `every`"},
      {R"({"schedule": "at"})", "invalid type: unit variant, expected struct variant"},
      {R"([])", "invalid type: sequence, expected struct NotificationRequest"},
  };
  for (const auto& c : cases) {
    auto request = decodeNotificationRequest(Json::parse(c.options));
    if (c.error == nullptr) {
      // The streamed text is evaluated only when the check fails, so error() is not read from a
      // successful result.
      EXPECT_TRUE(request.ok()) << c.options << ": " << request.error();
    } else {
      // Fatal, because the next line reads error(), which has meaning only for a failed decode. It
      // ends the whole table at the first row wrongly accepted, and the streamed options name that
      // row.
      ASSERT_FALSE(request.ok()) << c.options;
      EXPECT_EQ(request.error(), c.error) << c.options;
    }
  }
}

TEST(NotificationRequest, TitleDefaultSoundMappingAndTheProgramsIcon) {
  config::AppSettings settings;
  // The two settings have separate uses: the product name stands in for a missing title, and the
  // identifier supplies both the desktop entry and the icon.
  settings.productName = "Pelmo";
  settings.identifier = "com.pelmo.app";
  // value() relies on an empty object being a valid request, which the first row of the table
  // above establishes.
  auto plain = desktopNotification(decodeNotificationRequest(Json::object()).value(), settings);
  EXPECT_EQ(plain.title, "Pelmo");
  EXPECT_EQ(plain.body, "");
  EXPECT_FALSE(plain.soundName.has_value());
  EXPECT_EQ(plain.desktopEntry, "com.pelmo.app");
  EXPECT_EQ(plain.icon, "com.pelmo.app");

  // The page's icon is decoded without complaint but has no effect on the result, and the macOS
  // default sound name is exchanged for the name a Linux desktop uses.
  auto full = desktopNotification(
      decodeNotificationRequest(Json{{"title", "T"}, {"body", "B"}, {"icon", "/etc/passwd"},
                                     {"sound", "NSUserNotificationDefaultSoundName"}})
          .value(),
      settings);
  EXPECT_EQ(full.title, "T");
  EXPECT_EQ(full.soundName, "message-new-instant");
  EXPECT_EQ(full.icon, "com.pelmo.app") << "a page's text is never an icon path";
  // A sound name other than that default passes through unchanged.
  EXPECT_EQ(desktopNotification(decodeNotificationRequest(Json{{"sound", "bell"}}).value(), settings).soundName, "bell");
  EXPECT_FALSE(desktopNotification(decodeNotificationRequest(Json{{"sound", ""}}).value(), settings).soundName);
}

}  // namespace
}  // namespace pelmo::notification
