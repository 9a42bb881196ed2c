// Name escaping: every host name comes back from its escaped form, the
// escaped form holds no byte a DOS name cannot and no C1 control (escaping
// it again escapes only its "%"), and a message text holds no control byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/name_escape.h"
#include "testing/escaped_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plenzor::platform;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string escaped = EscapeName(bytes);
  if (UnescapeName(escaped) != bytes) std::abort();
  if (EscapedSize(bytes) != escaped.size()) std::abort();
  std::string percent_only;
  for (const char c : escaped) {
    if (c != '%' && plenzor::testing::EscapedWhereverItStands(
                        static_cast<unsigned char>(c))) {
      std::abort();
    }
    percent_only += c == '%' ? std::string("%25") : std::string(1, c);
  }
  if (EscapeName(escaped) != percent_only) std::abort();
  const std::string shown = ShowInMessage(bytes);
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) std::abort();
  }
  // A message text holds no C1 control either: showing it again changes
  // nothing.
  if (ShowInMessage(shown) != shown) std::abort();
  // Whatever is cut, no escape and no character is split.
  for (size_t width : {0u, 1u, 2u, 13u, 14u, 48u}) {
    const std::string_view cut = CutEscapedName(escaped, width);
    if (cut.size() > width && cut.size() != escaped.size()) std::abort();
    if (UnescapeName(cut) != bytes.substr(0, UnescapeName(cut).size())) {
      std::abort();
    }
    if (EscapeName(cut) != percent_only.substr(0, EscapeName(cut).size())) {
      std::abort();
    }
  }
  DecodesToNoName(bytes);
  return 0;
}
