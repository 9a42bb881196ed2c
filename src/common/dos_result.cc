/*
 * Writes a result as text, leaving off the colon when there is no detail.
 */
#include "common/dos_result.h"

#include <ostream>

namespace plenzor {

std::ostream& operator<<(std::ostream& out, const DosResult& result) {
  out << "error " << static_cast<unsigned>(result.error());
  if (!result.detail().empty()) out << ": " << result.detail();
  return out;
}

}  // namespace plenzor
