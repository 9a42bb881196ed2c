#include "platform/dos_host/device_names.h"

#include <string>

#include "platform/ascii_case.h"

namespace plenzor::platform {

DeviceName DeviceNamed(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  std::string last(
      path.substr(slash == std::string_view::npos ? 0 : slash + 1));
  if (last.size() > 2 && last[1] == ':') last.erase(0, 2);  // "C:CONS:"
  for (char& c : last) c = AsciiUpper(c);
  if (last == "CONS:" || last == "SCRN:") return DeviceName::kConsole;
  // The keyboard takes no output; no printer or port is here: what is
  // written to them goes nowhere.
  if (last == "NULL:" || last == "KYBD:" || last == "LPT1:" ||
      last == "LPT2:" || last == "LPT3:" || last == "COM1:" ||
      last == "COM2:" || last == "COM3:" || last == "COM4:") {
    return DeviceName::kNull;
  }
  return DeviceName::kNone;
}

}  // namespace plenzor::platform
