#pragma once
// RFC 3339 date-times ("1990-12-31T15:59:50.123-08:00"): parsing that keeps the offset and up
// to nine fraction digits, and canonical formatting.
//
// Accepted: "T" or "t" between date and time, "Z" or "z" for UTC, a fraction of any length
// (digits past the ninth are checked and dropped), second 60 only where a leap second can be,
// that is at 23:59:60 UTC on the last day of a month. Nothing may follow the offset.
//
// Parse error texts (exact; {field} is one of "year", "month", "day", "hour", "minute",
// "second", "fraction", "offset hour", "offset minute"; {c} is the offending character,
// printable ASCII as itself and any other byte as \xHH):
//   "unexpected end of input while parsing {field}"
//   "unexpected character '{c}' while parsing {field}"
//   "unexpected end of input, expected '{s}' after {field}"   ({s} is '-', ':' or 'T')
//   "unexpected character '{c}', expected '{s}' after {field}"
//   "unexpected end of input, expected 'Z' or an offset"
//   "unexpected character '{c}', expected 'Z' or an offset"
//   "{field} out of range"
//   "leap second not at 23:59:60 UTC on the last day of a month"
//   "unexpected character '{c}' after the end of the date-time"

#include <cstdint>
#include <string>
#include <string_view>

#include <pelmo/support/result.h>

namespace pelmo::datetime {

struct DateTime {
  int year = 1970;           // 0 to 9999
  unsigned month = 1;        // 1 to 12
  unsigned day = 1;          // 1 to the month's length
  unsigned hour = 0;         // 0 to 23
  unsigned minute = 0;       // 0 to 59
  unsigned second = 0;       // 0 to 60 (60: leap second)
  std::uint32_t nanosecond = 0;
  int offsetMinutes = 0;     // local time minus UTC, -1439 to 1439

  bool operator==(const DateTime&) const = default;
};

Result<DateTime> parseRfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS[.fraction]" then "Z" for a zero offset or "+hh:mm" / "-hh:mm". The
// fraction is written without trailing zeros and left out when zero. A field outside its
// range fails with "date-time field out of range".
Result<std::string> formatRfc3339(const DateTime& value);

}  // namespace pelmo::datetime
