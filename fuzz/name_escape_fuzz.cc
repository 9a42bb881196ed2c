// Name escaping: every host name comes back from its escaped form, the
// escaped form holds no byte a DOS name cannot, and a message text holds no
// control byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/name_escape.h"
#include "platform/server/bindery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plenzor::platform;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string escaped = EscapeName(bytes);
  if (UnescapeName(escaped) != bytes) std::abort();
  for (const char c : escaped) {
    if (c != '%' && NeedsEscape(static_cast<unsigned char>(c))) std::abort();
  }
  for (const char c : ShowInMessage(bytes)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) std::abort();
  }
  // Whatever is cut, no escape is split.
  for (size_t width : {0u, 1u, 2u, 13u, 48u}) {
    const std::string_view cut = CutOnWholeEscapes(escaped, width);
    if (cut.size() > width && cut.size() != escaped.size()) std::abort();
    if (UnescapeName(cut) != bytes.substr(0, UnescapeName(cut).size())) {
      std::abort();
    }
  }
  DecodesToNoName(bytes);
  return 0;
}
