// Local time values over Boost.Date_Time.
#include "app/framework/LocalTime.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdio>

#include "app/framework/TextConvert.h"

using namespace boost::posix_time;

ptime GetLocalTimeNow() { return microsec_clock::local_time(); }

ptime LocalTimeAfterSeconds(int64_t s) { return GetLocalTimeNow() + seconds(static_cast<long>(s)); }

int64_t SecondsSince(const ptime& time) {
  ptime now = GetLocalTimeNow();
  if (now < time) return 0;
  return (now - time).total_seconds();
}

int64_t ElapsedMilliseconds(const ptime& time) {
  ptime now = GetLocalTimeNow();
  if (now < time) return 0;
  return (now - time).total_milliseconds();
}

int64_t DurationSeconds(const ptime& start, const ptime& end) { return (end - start).total_seconds(); }
int64_t DurationMilliseconds(const ptime& start, const ptime& end) { return (end - start).total_milliseconds(); }

std::u16string FormatDuration(const ptime& start, const ptime& end) { return UTF8ToU16(to_simple_string(end - start)); }

std::u16string ToU16(const ptime& time) { return UTF8ToU16(to_simple_string(time)); }

ptime ParseTime(const std::u16string& text) { return time_from_string(U16ToUTF8(text)); }

std::u16string FormatTimeTemplate(const ptime& time, const std::u16string& templ) {
  std::u16string out = templ;
  auto date = time.date();
  auto tod = time.time_of_day();
  auto put = [&out](const char16_t* token, long value, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*ld", digits, value);
    U16ReplaceAll(out, token, UTF8ToU16(buf));
  };
  put(u"{YYYY}", static_cast<long>(date.year()), 4);
  put(u"{YY}", static_cast<long>(date.year()) % 100, 2);
  put(u"{MM}", static_cast<long>(date.month().as_number()), 2);
  put(u"{DD}", static_cast<long>(date.day()), 2);
  put(u"{HH}", static_cast<long>(tod.hours()), 2);
  put(u"{NN}", static_cast<long>(tod.minutes()), 2);
  put(u"{SS}", static_cast<long>(tod.seconds()), 2);
  return out;
}
