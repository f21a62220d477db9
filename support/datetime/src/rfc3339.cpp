/*
 * Turns RFC 3339 text into a DateTime and back. Parser goes through the text once from left to
 * right with a single position; each helper consumes its piece or returns an error that ends run,
 * so the first problem met is the one reported. Fields are range-checked as soon as they are read,
 * because later steps rely on them: the day needs a valid year and month, and the leap-second test
 * needs the offset and so comes last. formatRfc3339 checks the ranges again, as a DateTime can
 * also be filled in by hand.
 */
#include <pelmo/datetime/rfc3339.h>

#include <pelmo/support/text.h>

#include <cstdio>
#include <cstdlib>

namespace pelmo::datetime {
namespace {

// 2024 and 2000 are leap years, 1900 is not.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so callers must have checked that it is 1 to 12.
unsigned daysInMonth(int year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Whether a second 60 at this local time and offset falls on 23:59 UTC of a month's last day.
bool isLeapSecondPlace(const DateTime& t) {
  // UTC is local time minus the offset: 15:59 at -08:00 gives 959 + 480 = 1439, which is 23:59 UTC
  // on the same day.
  long minutes = static_cast<long>(t.hour) * 60 + t.minute - t.offsetMinutes;
  int year = t.year;
  unsigned month = t.month;
  unsigned day = t.day;
  // An offset is shorter than a day, so one step back is enough. For 1991-01-01T00:59:60+01:00 the
  // sum is 59 - 60 = -1, which becomes 1439 on 1990-12-31, and the leap second is accepted.
  if (minutes < 0) {
    minutes += 24 * 60;
    if (--day == 0) {
      if (--month == 0) {
        month = 12;
        // The year may drop to -1 here, but the month is then December, whose length doesn't
        // depend on it.
        --year;
      }
      day = daysInMonth(year, month);
    }
  } else if (minutes >= 24 * 60) {
    minutes -= 24 * 60;
    if (++day > daysInMonth(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  if (minutes != 23 * 60 + 59) return false;
  return day == daysInMonth(year, month);
}

// Holds a view of the text and never resets its position, so each parse needs a Parser of its own.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<DateTime> run() {
    DateTime t;
    // The field in DateTime is signed while digits() fills an unsigned, hence the detour.
    unsigned year = 0;
    if (auto r = digits(4, "year", year); !r) return fail(r.error());
    t.year = static_cast<int>(year);
    if (auto r = separator('-', "year"); !r) return fail(r.error());
    if (auto r = digits(2, "month", t.month); !r) return fail(r.error());
    if (t.month < 1 || t.month > 12) return fail("month out of range");
    if (auto r = separator('-', "month"); !r) return fail(r.error());
    if (auto r = digits(2, "day", t.day); !r) return fail(r.error());
    // 2024-02-29 passes, 2023-02-29 fails.
    if (t.day < 1 || t.day > daysInMonth(t.year, t.month)) return fail("day out of range");
    // Takes the lowercase letter here and leaves the rest to separator(), so that the error text
    // names 'T'.
    if (!atEnd() && peek() == 't') {
      ++pos_;
    } else if (auto r = separator('T', "day"); !r) {
      return fail(r.error());
    }
    if (auto r = digits(2, "hour", t.hour); !r) return fail(r.error());
    if (t.hour > 23) return fail("hour out of range");
    if (auto r = separator(':', "hour"); !r) return fail(r.error());
    if (auto r = digits(2, "minute", t.minute); !r) return fail(r.error());
    if (t.minute > 59) return fail("minute out of range");
    if (auto r = separator(':', "minute"); !r) return fail(r.error());
    if (auto r = digits(2, "second", t.second); !r) return fail(r.error());
    // Lets 60 through for now; whether it is allowed can be decided only after the offset is
    // known.
    if (t.second > 60) return fail("second out of range");
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (auto r = fraction(t.nanosecond); !r) return fail(r.error());
    }
    if (auto r = offset(t.offsetMinutes); !r) return fail(r.error());
    if (!atEnd()) return fail("unexpected character " + text::quotedChar(peek()) + " after the end of the date-time");
    if (t.second == 60 && !isLeapSecondPlace(t)) {
      return fail("leap second not at 23:59:60 UTC on the last day of a month");
    }
    return t;
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  // Valid only when atEnd() is false.
  char peek() const { return text_[pos_]; }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // Reads exactly count digits and sets out only on success. On failure the position stays at the
  // offending character. With at most four digits the value can't overflow.
  Result<void> digits(int count, const char* field, unsigned& out) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
      if (atEnd()) return fail(std::string("unexpected end of input while parsing ") + field);
      if (!isDigit(peek())) {
        return fail("unexpected character " + text::quotedChar(peek()) + " while parsing " + field);
      }
      value = value * 10 + static_cast<unsigned>(peek() - '0');
      ++pos_;
    }
    out = value;
    return {};
  }

  Result<void> separator(char expected, const char* after) {
    const std::string tail = std::string("expected '") + expected + "' after " + after;
    if (atEnd()) return fail("unexpected end of input, " + tail);
    if (peek() != expected) return fail("unexpected character " + text::quotedChar(peek()) + ", " + tail);
    ++pos_;
    return {};
  }

  // The caller has skipped the '.', and at least one digit must follow it.
  Result<void> fraction(std::uint32_t& nanos) {
    if (atEnd()) return fail("unexpected end of input while parsing fraction");
    if (!isDigit(peek())) return fail("unexpected character " + text::quotedChar(peek()) + " while parsing fraction");
    std::uint32_t value = 0;
    int used = 0;
    while (!atEnd() && isDigit(peek())) {
      // Nine digits reach 999999999 at most, which fits 32 bits. Further digits are cut off, not
      // rounded.
      if (used < 9) {
        value = value * 10 + static_cast<std::uint32_t>(peek() - '0');
        ++used;
      }
      ++pos_;
    }
    // Scales to nanoseconds: ".123" gives 123 with three digits used, and six more factors of ten
    // make 123000000.
    for (; used < 9; ++used) value *= 10;
    nanos = value;
    return {};
  }

  // The offset is mandatory. "-08:00" gives -480, while "Z", "+00:00" and "-00:00" all give 0 and
  // can't be told apart afterwards.
  Result<void> offset(int& minutesOut) {
    if (atEnd()) return fail("unexpected end of input, expected 'Z' or an offset");
    const char sign = peek();
    if (sign == 'Z' || sign == 'z') {
      ++pos_;
      minutesOut = 0;
      return {};
    }
    if (sign != '+' && sign != '-') {
      return fail("unexpected character " + text::quotedChar(sign) + ", expected 'Z' or an offset");
    }
    ++pos_;
    unsigned hours = 0;
    unsigned minutes = 0;
    if (auto r = digits(2, "offset hour", hours); !r) return r;
    if (hours > 23) return fail("offset hour out of range");
    if (auto r = separator(':', "offset hour"); !r) return r;
    if (auto r = digits(2, "offset minute", minutes); !r) return r;
    if (minutes > 59) return fail("offset minute out of range");
    const int total = static_cast<int>(hours * 60 + minutes);
    minutesOut = sign == '-' ? -total : total;
    return {};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<DateTime> parseRfc3339(std::string_view text) { return Parser(text).run(); }

Result<std::string> formatRfc3339(const DateTime& t) {
  // The order matters: daysInMonth runs only after the month has passed its check. Second 60 is
  // accepted by range alone, without the leap-second test that parsing makes.
  const bool valid = t.year >= 0 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
                     t.day <= daysInMonth(t.year, t.month) && t.hour <= 23 && t.minute <= 59 && t.second <= 60 &&
                     t.nanosecond < 1'000'000'000 && t.offsetMinutes > -24 * 60 && t.offsetMinutes < 24 * 60;
  if (!valid) return fail("date-time field out of range");
  char buffer[64];
  // The ranges checked above keep this at 19 characters, well within the buffer.
  int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                             t.minute, t.second);
  std::string out(buffer, static_cast<std::size_t>(length));
  if (t.nanosecond != 0) {
    // Leading zeros carry the place value: 5000000 gives ".005000000", trimmed to ".005". As the
    // value isn't zero, trimming stops at a nonzero digit.
    std::snprintf(buffer, sizeof buffer, ".%09u", static_cast<unsigned>(t.nanosecond));
    std::string fraction(buffer);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  if (t.offsetMinutes == 0) {
    out += 'Z';
  } else {
    // The sign is written on its own, because -30 / 60 is 0 and would lose it; this way -30
    // becomes "-00:30".
    const int magnitude = std::abs(t.offsetMinutes);
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", t.offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    out += buffer;
  }
  return out;
}

}  // namespace pelmo::datetime
