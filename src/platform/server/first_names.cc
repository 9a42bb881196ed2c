#include "platform/server/first_names.h"

namespace plenzor::platform {

bool FirstNames::ShownHereOfSeveral(const HostEntry& entry,
                                    const FileIdentity& directory) {
  const auto [first, inserted] = first_names_.try_emplace(entry.identity);
  FirstName& name = first->second;
  if (!inserted && name.stamp == entry.stamp) {
    // Another name of a file met before, or the same name met again.
    return name.directory == directory && name.host_name == entry.host_name();
  }
  // Met for the first time, or a new file in the inode of one met before.
  name.stamp = entry.stamp;
  name.directory = directory;
  name.host_name.assign(entry.host_name());
  return true;
}

}  // namespace plenzor::platform
