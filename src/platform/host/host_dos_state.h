// What one HostDos holds; shared by the files that implement it.
#pragma once

#include <string>
#include <unordered_set>

#include "platform/host/directory_search.h"
#include "platform/host/host_console.h"
#include "platform/host/host_dos.h"
#include "platform/host/host_drives.h"
#include "platform/host/host_keyboard.h"

namespace plenzor::platform {

struct HostDos::State {
  State(const DriveMap& map, DirectoryCache& directory_cache, std::string tail)
      : cache(directory_cache),
        command_tail(std::move(tail)),
        drives(map),
        console(1),
        keyboard(0) {}

  DirectoryCache& cache;
  std::string command_tail;
  HostDrives drives;
  DirectorySearch search;  // the program's one transfer area
  HostConsole console;
  HostKeyboard keyboard;
  std::unordered_set<int> open_files;  // handles OpenReplace/OpenAppend gave
};

}  // namespace plenzor::platform
