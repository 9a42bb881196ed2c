/*
 * Reads the system clock afresh on each call and breaks it into local time, from which the DOS
 * time and date are filled.
 */
#include "platform/dos_host/host_clock.h"

#include <time.h>

namespace plenzor::platform {
namespace {

struct tm LocalNow(long& nanoseconds) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  nanoseconds = now.tv_nsec;
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  return local;
}

}  // namespace

TimeOfDay HostTimeOfDay() {
  long nanoseconds = 0;
  const struct tm local = LocalNow(nanoseconds);
  // Nanoseconds are cut down to hundredths, 0 to 99: 987,654,321 gives 98.
  return {local.tm_hour, local.tm_min, local.tm_sec,
          static_cast<int>(nanoseconds / 10'000'000)};
}

CalendarDate HostDate() {
  long nanoseconds = 0;
  const struct tm local = LocalNow(nanoseconds);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace plenzor::platform
