// A listing as bytes, to be made on one machine and used on another: the
// listing's identity and error, and for each entry its host name and the
// figures the walk and the scan use. The DOS names are made again where
// the listing is read. All machines of a job share one byte order (the
// first word of every message tells).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/directory_listing.h"

namespace plenzor::platform {

// Devices are numbered per machine: a listing is written with its
// machine's number for the volume's device, and read with the reader's.
struct DeviceRenumbering {
  uint64_t from = 0;
  uint64_t to = 0;
  uint64_t operator()(uint64_t device) const {
    return device == from ? to : device;
  }
};

// A fixed-size value as bytes in the machine's own order, and back.
template <typename T>
void AppendValue(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}
template <typename T>
bool TakeValue(std::string_view& in, T& value) {
  if (in.size() < sizeof(T)) return false;
  std::memcpy(&value, in.data(), sizeof(T));
  in.remove_prefix(sizeof(T));
  return true;
}

// Appends the listing (its host_dir is not sent: the reader knows it).
void AppendListing(const HostListing& listing, std::string& out);

// The listing in bytes, known as host_dir where it is read, its devices
// renumbered; nullptr when the bytes are not a whole listing in order.
std::unique_ptr<HostListing> ReadListing(std::string_view bytes,
                                         const std::string& host_dir,
                                         const DeviceRenumbering& renumber);

// Whether two listings of a directory say the same: its identity and
// error, and each entry with all that is sent of it (host_dir aside).
bool SameListing(const HostListing& a, const HostListing& b);

}  // namespace plenzor::platform
