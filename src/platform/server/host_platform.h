// The whole platform over the Linux host: the DOS services and the emulated
// file server, with the one DirectoryListings they share, so that a
// directory the walk searches and then scans is listed once.
#pragma once

#include <string>

#include "platform/dos_host/drive_map.h"
#include "platform/dos_host/host_dos.h"
#include "platform/listings/directory_listings.h"
#include "platform/listings/read_ahead.h"
#include "platform/server/emulated_server.h"

namespace plenzor::platform {

class HostPlatform {
 public:
  // Lists ahead of the walk on ReadAhead::WorkersFromEnvironment() threads
  // (PLENZOR_THREADS; more while the listings wait on the disk, unless it
  // is set), with a window of PLENZOR_READ_AHEAD_BYTES (4 MiB).
  HostPlatform(const DriveMap& drives, std::string command_tail, Bindery users)
      : listings_(ReadAhead::WorkersFromEnvironment(),
                  ReadAhead::WindowFromEnvironment(),
                  ReadAhead::MostWorkersFromEnvironment()),
        dos_(drives, listings_, std::move(command_tail)),
        server_(drives, listings_, std::move(users)) {}

  HostDos& dos() { return dos_; }
  EmulatedServer& server() { return server_; }

 private:
  DirectoryListings listings_;  // before the two that hold a reference to it
  HostDos dos_;
  EmulatedServer server_;
};

}  // namespace plenzor::platform
