// One DOS transfer area's directory search: the listing it walks, where it
// stands, and the attribute of its last match.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_path.h"
#include "platform/linux/directory_listing.h"

namespace plenzor::platform {

// The names a search of listing for pattern with attributes gives whose
// attribute is exactly 10h, in its order, from the listing's own list of
// its sub-directories: the other entries are not looked at.
void PickSubDirectories(const HostListing& listing, std::string_view pattern,
                        uint8_t attributes, std::vector<std::string>& names);

class DirectorySearch {
 public:
  // Starts over a listing with a name pattern; the first match comes from
  // Next.
  void Start(std::shared_ptr<const HostListing> listing, std::string pattern,
             uint8_t attributes);
  // A search that has one entry to give.
  void StartSingle(std::string dos_name, uint8_t attribute, uint8_t attributes);
  // No search: Next gives 18.
  void Clear();

  // 0 and the next matching name, or 18.
  DosError Next(std::string& name);
  uint8_t last_attribute() const { return last_attribute_; }

 private:
  std::shared_ptr<const HostListing> listing_;
  std::string pattern_;
  bool every_name_ = false;  // a pattern that every name matches
  uint8_t attributes_ = 0;
  size_t position_ = 0;
  // For StartSingle.
  bool single_pending_ = false;
  std::string single_name_;
  uint8_t single_attribute_ = 0;

  uint8_t last_attribute_ = 0;
};

}  // namespace plenzor::platform
