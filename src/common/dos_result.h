// What a DOS service answers: kNone, or its DOS error together with what
// the host said about it ("deleting /srv/R.DAT: a read-only file"), the
// line printed after a failure message. The words travel with the error,
// so no later call can replace them.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>

#include "common/dos_error.h"

namespace plenzor {

class DosResult {
 public:
  // An answer with nothing said about it: kNone, the end of a search, or
  // an error nothing is known of.
  DosResult(DosError error = DosError::kNone) : error_(error) {}  // NOLINT
  DosResult(DosError error, std::string detail)
      : error_(error), detail_(std::move(detail)) {}

  DosError error() const { return error_; }
  // Empty when nothing is known, and always for kNone.
  const std::string& detail() const { return detail_; }
  bool ok() const { return error_ == DosError::kNone; }

  friend bool operator==(const DosResult& result, DosError error) {
    return result.error_ == error;
  }
  friend bool operator==(const DosResult&, const DosResult&) = default;

 private:
  DosError error_;
  std::string detail_;
};

// "error 5: <detail>", for test messages.
std::ostream& operator<<(std::ostream& out, const DosResult& result);

}  // namespace plenzor
