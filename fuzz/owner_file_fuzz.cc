// The owner file's text: any bytes give a bindery or one error; every name
// field fits 48 bytes and ends on a whole escape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/server/bindery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bindery = plenzor::platform::Bindery::FromText(text, "fuzz");
  if (!bindery) {
    if (bindery.why().empty()) std::abort();
    return 0;
  }
  for (uint32_t uid : {0u, 1u, 2u, 7u, 1000u, 4294967295u}) {
    const std::string* name = bindery->FindName(uid);
    if (name == nullptr) continue;
    if (name->size() > plenzor::platform::Bindery::kNameField) std::abort();
    const size_t percent = name->rfind('%');
    if (percent != std::string::npos && percent + 3 > name->size())
      std::abort();
  }
  return 0;
}
