// Forwards every shell call to another NetWareShell. Tests derive from it
// and override a call to inject faults.
#pragma once

#include "platform/netware_shell.h"

namespace plenzor::platform {

class ShellWrapper : public NetWareShell {
 public:
  explicit ShellWrapper(NetWareShell& inner) : inner_(inner) {}

  void GetDirectoryHandle(uint8_t drive, uint8_t& handle,
                          uint8_t& flags) override {
    inner_.GetDirectoryHandle(drive, handle, flags);
  }
  uint8_t DirectoryServices(std::span<const uint8_t> request,
                            std::span<uint8_t> reply) override {
    return inner_.DirectoryServices(request, reply);
  }
  uint8_t ServerServices(std::span<const uint8_t> request,
                         std::span<uint8_t> reply) override {
    return inner_.ServerServices(request, reply);
  }

 protected:
  NetWareShell& inner_;
};

}  // namespace plenzor::platform
