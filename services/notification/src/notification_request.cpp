/*
 * Checks the JSON options of a notification and copies them into a NotificationRequest.
 * decodeNotificationRequest walks the members in a fixed order, and the first one that fails ends
 * the decoding with its message, so no partly filled request is returned. Schedules and
 * attachments have their own readers, which follow the same pattern: an outer failure for bad
 * input, an inner empty optional for an absent member.
 */
#include <pelmo/notification/notification_request.h>

#include <pelmo/bridge/decode.h>
#include <pelmo/datetime/rfc3339.h>
#include <pelmo/url/url.h>

namespace pelmo::notification {
namespace {

namespace decode = bridge::decode;
using host::Json;

constexpr std::int64_t kSmallMax = 255;

// Has three outcomes: a failure, an empty optional, or a number. The bounds 0 and 255 go to the
// decoder, so the narrowing cast loses nothing.
Result<std::optional<std::uint8_t>> small(const Json& object, std::string_view key) {
  auto value = decode::optionalInteger(object, key, 0, kSmallMax, "u8", true);
  if (!value) return fail(value.error());
  if (!*value) return std::optional<std::uint8_t>();
  return std::optional<std::uint8_t>(static_cast<std::uint8_t>(**value));
}

// The date is required and the two flags are read after it, so a bad date is reported before a bad
// flag.
Result<ScheduleAt> readAt(const Json& value) {
  if (auto object = decode::isObject(value, "struct ScheduleAt"); !object) return fail(object.error());
  const Json* date = decode::member(value, "date");
  if (date == nullptr) return fail("missing field `date`");
  auto text = decode::string(*date);
  if (!text) return fail(text.error());
  // Parsing only validates; the text is stored as it was given, not in a normalised form.
  if (auto parsed = datetime::parseRfc3339(*text); !parsed) return fail("invalid date `" + *text + "`: " + parsed.error());
  ScheduleAt at;
  at.date = std::move(*text);
  auto repeating = decode::flag(value, "repeating");
  if (!repeating) return fail(repeating.error());
  auto idle = decode::flag(value, "allowWhileIdle");
  if (!idle) return fail(idle.error());
  at.repeating = *repeating;
  at.allowWhileIdle = *idle;
  return at;
}

// The key "interval" occurs at two levels: readSchedule has already consumed the outer one as the
// variant name, and this reads the inner one. For {"interval": {"interval": {"hour": 9},
// "allowWhileIdle": true}}, hour becomes 9, the other fields stay empty and the flag is set.
Result<ScheduleInterval> readInterval(const Json& value) {
  if (auto object = decode::isObject(value, "struct ScheduleInterval"); !object) return fail(object.error());
  const Json* fields = decode::member(value, "interval");
  if (fields == nullptr) return fail("missing field `interval`");
  if (auto object = decode::isObject(*fields, "struct ScheduleIntervalFields"); !object) return fail(object.error());
  ScheduleInterval interval;
  // Pairs each key with the field it fills. The pointers refer to the local interval, and the
  // order of the table decides which wrong field is reported first.
  std::pair<const char*, std::optional<std::uint8_t>*> parts[] = {
      {"year", &interval.year},   {"month", &interval.month},   {"day", &interval.day},
      {"weekday", &interval.weekday}, {"hour", &interval.hour}, {"minute", &interval.minute},
      {"second", &interval.second}};
  for (auto& [key, target] : parts) {
    auto part = small(*fields, key);
    if (!part) return fail(part.error());
    *target = *part;
  }
  auto idle = decode::flag(value, "allowWhileIdle");
  if (!idle) return fail(idle.error());
  interval.allowWhileIdle = *idle;
  return interval;
}

// The unit is matched without regard to ASCII case and stored in lower case, so "TwoWeeks" is kept
// as "twoweeks". An unknown unit is quoted in the error as it was written.
Result<ScheduleEvery> readEvery(const Json& value) {
  static const std::vector<std::string_view> kUnits = {"year", "month", "twoweeks", "week", "day", "hour", "minute", "second"};
  if (auto object = decode::isObject(value, "struct ScheduleEvery"); !object) return fail(object.error());
  const Json* unit = decode::member(value, "interval");
  if (unit == nullptr) return fail("missing field `interval`");
  auto text = decode::string(*unit);
  if (!text) return fail(text.error());
  std::string lower = *text;
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  bool known = false;
  for (std::string_view candidate : kUnits) known = known || lower == candidate;
  if (!known) return fail(decode::unknownVariant(*text, kUnits));
  // Presence is tested separately because an empty result from small does not tell a missing count
  // from a null one. Missing gives this message; a null count gets the type error below.
  if (decode::member(value, "count") == nullptr) return fail("missing field `count`");
  auto count = small(value, "count");
  if (!count) return fail(count.error());
  if (!*count) return fail(decode::invalidType(Json(nullptr), "u8"));
  auto idle = decode::flag(value, "allowWhileIdle");
  if (!idle) return fail(idle.error());
  return ScheduleEvery{lower, **count, *idle};
}

// Absent and null both mean no schedule. Otherwise the value must be an object whose only key
// names the variant, as in {"every": {"interval": "day", "count": 2}}, and the value under that
// key goes to the matching reader.
Result<std::optional<Schedule>> readSchedule(const Json& options) {
  const Json* value = decode::member(options, "schedule");
  if (value == nullptr || value->is_null()) return std::optional<Schedule>();
  if (value->is_string()) {
    // A bare variant name has no data to carry.
    return fail("invalid type: unit variant, expected struct variant");
  }
  if (!value->is_object()) return fail(decode::invalidType(*value, "enum Schedule"));
  // An empty object is rejected here too, so taking the first entry below is valid.
  if (value->size() != 1) return fail("invalid type: map, expected map with a single key");
  const auto first = value->begin();
  const std::string& key = first.key();
  const host::Json& body = first.value();
  if (key == "at") {
    auto at = readAt(body);
    if (!at) return fail(at.error());
    return std::optional<Schedule>(std::move(*at));
  }
  if (key == "interval") {
    auto interval = readInterval(body);
    if (!interval) return fail(interval.error());
    return std::optional<Schedule>(std::move(*interval));
  }
  if (key == "every") {
    auto every = readEvery(body);
    if (!every) return fail(every.error());
    return std::optional<Schedule>(std::move(*every));
  }
  return fail(decode::unknownVariant(key, {"at", "interval", "every"}));
}

// Unlike a schedule, a null here is a type error. An empty array gives a present but empty list,
// which stays distinct from an absent member.
Result<std::optional<std::vector<Attachment>>> readAttachments(const Json& options) {
  const Json* value = decode::member(options, "attachments");
  if (value == nullptr) return std::optional<std::vector<Attachment>>();
  if (!value->is_array()) return fail(decode::invalidType(*value, "a sequence"));
  std::vector<Attachment> attachments;
  for (const auto& item : *value) {
    if (auto object = decode::isObject(item, "struct Attachment"); !object) return fail(object.error());
    const Json* id = decode::member(item, "id");
    if (id == nullptr) return fail("missing field `id`");
    auto idText = decode::string(*id);
    if (!idText) return fail(idText.error());
    const Json* address = decode::member(item, "url");
    if (address == nullptr) return fail("missing field `url`");
    auto urlText = decode::string(*address);
    if (!urlText) return fail(urlText.error());
    auto parsed = url::Url::parse(*urlText);
    if (!parsed) return fail(parsed.error());
    // Stores the address as the parser writes it back, which may differ from the input text.
    attachments.push_back({std::move(*idText), parsed->href()});
  }
  return std::optional<std::vector<Attachment>>(std::move(attachments));
}

}  // namespace

Result<NotificationRequest> decodeNotificationRequest(const Json& options) {
  if (auto object = decode::isObject(options, "struct NotificationRequest"); !object) return fail(object.error());
  NotificationRequest request;

  // The lookup comes first so that the double dereference below runs only when the member is
  // present; an absent id leaves the field empty.
  if (const Json* id = decode::member(options, "id")) {
    auto number = decode::optionalInteger(options, "id", INT32_MIN, INT32_MAX, "i32");
    if (!number) return fail(number.error());
    (void)id;
    request.id = static_cast<std::int32_t>(**number);
  }
  // The tables of keys and targets point into the local request, so a new text or boolean member
  // needs only a field and a row. If title and extra are both wrong, title is the one reported,
  // because extra is read last.
  std::pair<const char*, std::optional<std::string>*> strings[] = {
      {"channelId", &request.channelId}, {"title", &request.title},         {"body", &request.body},
      {"largeBody", &request.largeBody}, {"summary", &request.summary},     {"actionTypeId", &request.actionTypeId},
      {"group", &request.group},         {"sound", &request.sound},         {"icon", &request.icon},
      {"largeIcon", &request.largeIcon}, {"iconColor", &request.iconColor}};
  for (auto& [key, target] : strings) {
    auto text = decode::nullableString(options, key);
    if (!text) return fail(text.error());
    *target = std::move(*text);
  }
  std::pair<const char*, std::optional<bool>*> flags[] = {{"groupSummary", &request.groupSummary},
                                                          {"ongoing", &request.ongoing},
                                                          {"autoCancel", &request.autoCancel},
                                                          {"silent", &request.silent}};
  for (auto& [key, target] : flags) {
    auto value = decode::optionalBool(options, key);
    if (!value) return fail(value.error());
    *target = *value;
  }
  // From here on the members need more than a plain text or boolean check, so each is read on its
  // own.
  auto lines = decode::optionalStrings(options, "inboxLines");
  if (!lines) return fail(lines.error());
  request.inboxLines = std::move(*lines);
  auto schedule = readSchedule(options);
  if (!schedule) return fail(schedule.error());
  request.schedule = std::move(*schedule);
  auto attachments = readAttachments(options);
  if (!attachments) return fail(attachments.error());
  request.attachments = std::move(*attachments);
  if (const Json* extra = decode::member(options, "extra")) {
    // Only an object is accepted, null included among the rejected values; its contents are copied
    // without further checks.
    if (!extra->is_object()) return fail(decode::invalidType(*extra, "a map"));
    request.extra = *extra;
  }
  return request;
}

}  // namespace pelmo::notification
