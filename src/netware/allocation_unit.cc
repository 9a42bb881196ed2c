#include "netware/allocation_unit.h"

namespace plenzor::netware {

void GetAllocationUnit(platform::Dos& dos, std::string_view drive,
                       uint32_t& size) {
  uint8_t number = 0;  // the default drive
  if (!drive.empty()) {
    unsigned char letter = static_cast<unsigned char>(drive[0]);
    if (letter >= 'a' && letter <= 'z')
      letter = static_cast<unsigned char>(letter - 32);
    number = static_cast<uint8_t>(letter - 64);
  }

  const platform::DiskFreeSpace space = dos.GetDiskFreeSpace(number);
  if (space.sectors_per_unit == 0xFFFF) {
    size = 0;
    return;
  }
  // Kept in 32 bits: units of 64 KiB are real and must not wrap to 0.
  size = uint32_t{space.sectors_per_unit} * uint32_t{space.bytes_per_sector};
}

}  // namespace plenzor::netware
