// The whole platform over the Linux host: the DOS services and the emulated
// file server, with the one DirectoryListings they share, so that a
// directory the walk searches and then scans is listed once; and the
// history of runs, a database file the DOS side resolves. Only the
// program's entry (main.cc) and tests make one: the run itself sees the
// host only through Dos and NetWareShell.
#pragma once

#include <string>
#include <vector>

#include "platform/dos_host/host_dos.h"
#include "platform/history/sqlite_history.h"
#include "platform/listings/directory_listings.h"
#include "platform/listings/read_ahead.h"
#include "platform/server/emulated_server.h"
#include "platform/volumes/drive_map.h"

namespace plenzor {

class HostPlatform {
 public:
  // Lists ahead of the walk on ReadAhead::WorkersFromEnvironment() threads
  // (PLENZOR_THREADS; more while the listings wait, unless it is set: up to
  // MostReadersFromEnvironment(), or with other machines listing up to
  // MostWorkersFromEnvironment()), with a window of PLENZOR_READ_AHEAD_BYTES (4
  // MiB); remote: the other machines of a job that list for those threads, if
  // any.
  HostPlatform(const platform::DriveMap& drives, std::string command_tail,
               platform::Bindery users,
               platform::RemoteLister* remote = nullptr)
      : listings_(platform::ReadAhead::WorkersFromEnvironment(),
                  platform::ReadAhead::WindowFromEnvironment(),
                  remote != nullptr
                      ? platform::ReadAhead::MostWorkersFromEnvironment()
                      : platform::ReadAhead::MostReadersFromEnvironment(
                            VolumeRoots(drives)),
                  remote),
        dos_(drives, listings_, std::move(command_tail)),
        server_(drives, listings_, std::move(users)),
        history_(dos_) {}

  platform::HostDos& dos() { return dos_; }
  platform::EmulatedServer& server() { return server_; }
  platform::SqliteHistory& history() { return history_; }

 private:
  static std::vector<std::string> VolumeRoots(
      const platform::DriveMap& drives) {
    std::vector<std::string> roots;
    for (const platform::Volume& volume : drives.volumes()) {
      roots.push_back(volume.host_dir);
    }
    return roots;
  }

  // Before the two that hold a reference to it.
  platform::DirectoryListings listings_;
  platform::HostDos dos_;
  platform::EmulatedServer server_;
  platform::SqliteHistory history_;
};

}  // namespace plenzor
