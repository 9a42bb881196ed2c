#include "report/clock_text.h"

#include <cstdio>

namespace plenzor::report {
namespace {

std::string TwoDigitFields(int a, int b, int c, int c_width, char separator) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%02d%c%02d%c%0*d", a, separator, b,
                separator, c_width, c);
  return buffer;
}

}  // namespace

std::string TimeText(const platform::TimeOfDay& time) {
  int hour = time.hour;
  int minute = time.minute;
  int second = time.second;
  // To the nearest second; the carry runs up to the hour, which wraps to 00
  // without touching the date.
  if (time.hundredths >= 50 && ++second == 60) {
    second = 0;
    if (++minute == 60) {
      minute = 0;
      if (++hour == 24) hour = 0;
    }
  }
  return TwoDigitFields(hour, minute, second, 2, ':');
}

std::string DateText(const platform::CalendarDate& date) {
  return TwoDigitFields(date.month, date.day, date.year, 4, '-');
}

}  // namespace plenzor::report
