// The NetWare shell and file server, emulated over the host: volumes and
// drives from the DriveMap, files from the host's file system, owners from
// the system user database (or a passwd-format file).
#pragma once

#include <memory>
#include <string>

#include "platform/listings/directory_listings.h"
#include "platform/netware_shell.h"
#include "platform/server/bindery.h"
#include "platform/volumes/drive_map.h"

namespace plenzor::platform {

class EmulatedServer : public NetWareShell {
 public:
  // users: the bindery owner names come from.
  EmulatedServer(const DriveMap& drives, DirectoryListings& listings,
                 Bindery users = Bindery());
  ~EmulatedServer() override;

  DirectoryHandle GetDirectoryHandle(uint8_t drive) override;
  CompletionCode DirectoryServices(std::span<const uint8_t> request,
                                   std::span<uint8_t> reply) override;
  CompletionCode ServerServices(std::span<const uint8_t> request,
                                std::span<uint8_t> reply) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace plenzor::platform
