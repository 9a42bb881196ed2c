// The export file: its name and place checked before the scan, so a long
// run cannot fail at its end for a name that was bad from the start; its
// contents written under a temporary name beside it and renamed into place
// only when the run completes, so an early ending leaves no half export and
// keeps the old one.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/run_time_error.h"
#include "platform/dos.h"
#include "report/text_sink.h"

namespace plenzor {

class ExportFile {
 public:
  // Raises error 64 at 460 for a name that is empty, holds a wildcard,
  // decodes to a path, or reaches the report file's entry (by itself or by
  // its temporary name, through any drive or directory); a DOS error at 470
  // where no file can be made beside it or the name may not be replaced (a
  // symbolic link, a directory, a device, FIFO or socket, a read-only
  // file), or where a temporary file left there is anything but a regular
  // file with one name.
  ExportFile(platform::Dos& dos, const std::string& name,
             const std::string& report_path);

  // Has `make` write the text to the temporary name as it makes it (a
  // chunk at a time, so the text is never held whole), then renames it
  // into place. However it ends (an error of the write, at 480, or of
  // `make`; an interrupt), nothing is left under the temporary name and
  // the old export stays.
  void Write(const std::function<void(report::TextSink&)>& make);
  void Write(std::string_view contents);

  const std::string& full_path() const { return full_path_; }

 private:
  // Takes away a temporary file left by a run that was killed, when it is
  // one; then makes an empty one and gives its handle.
  DosResult MakeTemporary(platform::FileHandle& handle);

  platform::Dos& dos_;
  std::string full_path_;
  std::string temporary_;
};

}  // namespace plenzor
