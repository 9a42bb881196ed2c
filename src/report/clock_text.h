// Time and date texts: hh:mm:ss (rounded to the nearest second) and mm-dd-yyyy.
#pragma once

#include <string>

#include "platform/dos.h"

namespace plenzor::report {

std::string TimeText(const platform::TimeOfDay& time);
std::string DateText(const platform::CalendarDate& date);
inline std::string TimeText(platform::Dos& dos) {
  return TimeText(dos.GetTime());
}
inline std::string DateText(platform::Dos& dos) {
  return DateText(dos.GetDate());
}

}  // namespace plenzor::report
