// The emulated server's request parser: any request and reply buffer, for
// either interrupt, over a small real volume. No crash, no write outside
// the reply, no sanitizer report.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/listings/directory_listings.h"
#include "platform/server/emulated_server.h"
#include "platform/volumes/drive_map.h"

namespace {

struct Volume {
  Volume() {
    char pattern[] = "/tmp/plenzor-fuzz-XXXXXX";
    root = mkdtemp(pattern);
    mkdir((root + "/SUB").c_str(), 0755);
    mkdir((root + "/SUB/DEEP").c_str(), 0755);
    for (const char* name : {"/a.txt", "/SUB/b", "/SUB/DEEP/c"}) {
      close(open((root + name).c_str(), O_WRONLY | O_CREAT, 0644));
    }
    symlink("/etc", (root + "/link").c_str());
    const std::string volumes = "SYS=" + root;
    auto parsed = plenzor::platform::DriveMap::Parse(
        volumes.c_str(), "F=SYS:;G=SYS:SUB", "/tmp");
    if (!parsed) std::abort();
    map = std::move(*parsed);
  }
  std::string root;
  std::optional<plenzor::platform::DriveMap> map;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Volume volume;
  static plenzor::platform::DirectoryListings listings;
  static plenzor::platform::EmulatedServer server(*volume.map, listings);
  if (size < 3) return 0;
  const bool directory_services = data[0] & 1;
  const size_t reply_size = data[1] | ((data[2] & 1) << 8);
  std::vector<uint8_t> request(data + 3, data + size);
  // The reply buffer: what the length word says may be more than there is.
  std::vector<uint8_t> reply(reply_size + 2 + 16, 0xA5);
  reply[0] = request.empty() ? 0 : request.back();
  reply[1] = request.size() > 1 ? request[request.size() - 2] & 1 : 0;
  std::span<uint8_t> handed(reply.data(), reply_size + 2);
  if (directory_services) {
    server.DirectoryServices(request, handed);
  } else {
    server.ServerServices(request, handed);
  }
  for (size_t i = reply_size + 2; i < reply.size(); ++i) {
    if (reply[i] != 0xA5) std::abort();  // written past the reply
  }
  return 0;
}
