// What a failed DOS service of HostDos says about why, in host terms, for
// the line after a failure message: "deleting /srv/report.dat: Permission
// denied". Emptied as every file and directory service starts, so it never
// tells of an earlier call.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos.h"

namespace plenzor::platform {

class FailureDetail {
 public:
  void Clear() { text_.clear(); }
  const std::string& text() const { return text_; }

  // Says "<doing> <host_path>: <reason>" and gives error.
  DosError Failed(DosError error, std::string_view doing,
                  std::string_view host_path, std::string_view reason);
  // A host call that failed with errno `error`: its DOS error, in the
  // host's words.
  DosError FailedCall(int error, std::string_view doing,
                      std::string_view host_path);
  // A path that could not be followed to its place (a DOS path).
  DosError FailedLookup(DosError error, std::string_view doing,
                        std::string_view path);

 private:
  std::string text_;
};

// The reason FailedLookup gives for an error.
const char* LookupReason(DosError error);

}  // namespace plenzor::platform
