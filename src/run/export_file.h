// The export file: its name and place checked before the scan, so a long
// run cannot fail at its end for a name that was bad from the start; its
// contents written under a temporary name beside it and renamed into place
// only when the run completes, so an early ending leaves no half export and
// keeps the old one.
#pragma once

#include <string>
#include <string_view>

#include "common/run_time_error.h"
#include "platform/dos.h"

namespace plenzor {

class ExportFile {
 public:
  // Raises error 64 at 460 for a name that is empty, holds a wildcard,
  // decodes to a path, or names the report file; a DOS error at 470 where no
  // file can be made beside it or the name may not be replaced.
  ExportFile(platform::Dos& dos, const std::string& name,
             const std::string& report_place);

  // Writes `contents` to the temporary name, then renames it into place.
  // On a failure nothing is left under the temporary name.
  void Write(std::string_view contents);

  const std::string& place() const { return place_; }

 private:
  // Makes an empty file under the temporary name and gives its handle.
  platform::DosError MakeTemporary(platform::FileHandle& handle);
  // Takes the temporary file away, then raises the error with the detail
  // taken from the failed call.
  [[noreturn]] void Fail(platform::DosError error, FailurePlace place,
                         std::string detail);

  platform::Dos& dos_;
  std::string place_;
  std::string temporary_;
};

}  // namespace plenzor
