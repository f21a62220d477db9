#pragma once
// The options of "plugin:notification|notify" (`NotificationRequest`). Members it does not name
// are ignored; named members must have their type. Null stands for absent in the string
// members and "schedule", but not in "id", the booleans, the arrays or "extra". Only the
// title, the body and the sound reach the notification; the rest is checked and carried.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <pelmo/host/types.h>
#include <pelmo/support/result.h>

namespace pelmo::notification {

struct ScheduleAt {
  std::string date;  // RFC 3339 date-time
  bool repeating = false;
  bool allowWhileIdle = false;
};
struct ScheduleInterval {
  std::optional<std::uint8_t> year, month, day, weekday, hour, minute, second;
  bool allowWhileIdle = false;
};
struct ScheduleEvery {
  std::string interval;  // "year", "month", "twoweeks", "week", "day", "hour", "minute", "second"
  std::uint8_t count = 0;
  bool allowWhileIdle = false;
};
using Schedule = std::variant<ScheduleAt, ScheduleInterval, ScheduleEvery>;

struct Attachment {
  std::string id;
  std::string url;  // as serialised by the URL parser
};

struct NotificationRequest {
  std::optional<std::int32_t> id;
  std::optional<std::string> channelId, title, body, largeBody, summary, actionTypeId, group;
  std::optional<Schedule> schedule;
  std::optional<bool> groupSummary;
  std::optional<std::string> sound;
  std::optional<std::vector<std::string>> inboxLines;
  std::optional<std::string> icon, largeIcon, iconColor;
  std::optional<std::vector<Attachment>> attachments;
  std::optional<host::Json> extra;
  std::optional<bool> ongoing, autoCancel, silent;
};

// The JSON reader's wording for the first wrong member ("invalid type: string \"yes\",
// expected a boolean"); the caller frames it as the bridge's argument error.
Result<NotificationRequest> decodeNotificationRequest(const host::Json& options);

}  // namespace pelmo::notification
