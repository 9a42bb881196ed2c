// A Dos whose first directory search gives "." and ".." (attribute 10h)
// before the real entries, as a DOS file system does for a sub-directory.
// Only the first: code that followed them still comes to an end.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos_wrapper.h"

namespace plenzor::testing {

class DotsFirstDos : public platform::DosWrapper {
 public:
  using DosWrapper::DosWrapper;
  platform::DosResult FindFirst(std::string_view pattern, uint8_t attributes,
                                std::string& name) override {
    if (done_) return inner_.FindFirst(pattern, attributes, name);
    pattern_ = pattern;
    attributes_ = attributes;
    dots_given_ = 1;
    name = ".";
    return platform::DosError::kNone;
  }
  platform::DosResult FindNext(std::string& name) override {
    if (dots_given_ == 1) {
      dots_given_ = 2;
      name = "..";
      return platform::DosError::kNone;
    }
    if (dots_given_ == 2) {
      dots_given_ = 0;
      done_ = true;
      return inner_.FindFirst(pattern_, attributes_, name);
    }
    return inner_.FindNext(name);
  }
  uint8_t EntryAttribute() override {
    return dots_given_ != 0 ? platform::kAttrDirectory
                            : inner_.EntryAttribute();
  }

 private:
  int dots_given_ = 0;  // 1: "." given, 2: ".." given, 0: neither pending
  bool done_ = false;
  std::string pattern_;
  uint8_t attributes_ = 0;
};

}  // namespace plenzor::testing
