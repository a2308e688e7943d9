// Local wall-clock time values (microsecond resolution), durations, their text forms and
// the "{YYYY}"-style file-name templates. Callable on any thread.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <string>

using ptime = boost::posix_time::ptime;
using tduration = boost::posix_time::time_duration;

ptime GetLocalTimeNow();
ptime LocalTimeAfterSeconds(int64_t seconds);
int64_t SecondsSince(const ptime& time);
int64_t ElapsedMilliseconds(const ptime& time);
int64_t DurationSeconds(const ptime& start, const ptime& end);
int64_t DurationMilliseconds(const ptime& start, const ptime& end);
std::u16string FormatDuration(const ptime& start, const ptime& end);
std::u16string ToU16(const ptime& time);
// Throws the date library's error for text it cannot read.
ptime ParseTime(const std::u16string& text);
// Replaces "{YYYY}", "{YY}", "{MM}", "{DD}", "{HH}", "{NN}", "{SS}".
std::u16string FormatTimeTemplate(const ptime& time, const std::u16string& templ);

// A value holder for date-time properties.
class CTimeStamp {
 public:
  CTimeStamp() = default;
  explicit CTimeStamp(const ptime& t) : time_(t) {}
  const ptime& GetTime() const { return time_; }
  void SetTime(const ptime& t) { time_ = t; }

 protected:
  ptime time_;
};
