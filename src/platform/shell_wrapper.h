// Forwards every shell call to another NetWareShell. Tests derive from it
// and override a call to inject faults.
#pragma once

#include "platform/netware_shell.h"

namespace plenzor::platform {

class ShellWrapper : public NetWareShell {
 public:
  explicit ShellWrapper(NetWareShell& inner) : inner_(inner) {}

  DirectoryHandle GetDirectoryHandle(uint8_t drive) override {
    return inner_.GetDirectoryHandle(drive);
  }
  CompletionCode DirectoryServices(std::span<const uint8_t> request,
                                   std::span<uint8_t> reply) override {
    return inner_.DirectoryServices(request, reply);
  }
  CompletionCode ServerServices(std::span<const uint8_t> request,
                                std::span<uint8_t> reply) override {
    return inner_.ServerServices(request, reply);
  }

 protected:
  NetWareShell& inner_;
};

}  // namespace plenzor::platform
