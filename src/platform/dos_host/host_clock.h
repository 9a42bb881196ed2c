// The host's local time of day and date, as the DOS clock gives them.
#pragma once

#include "platform/dos.h"

namespace plenzor::platform {

TimeOfDay HostTimeOfDay();
CalendarDate HostDate();

}  // namespace plenzor::platform
