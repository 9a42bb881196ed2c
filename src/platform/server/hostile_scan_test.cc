// The file server on a tree that changes under the walk.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/server/emulated_server.h"
#include "testing/host_dos_fixture.h"

namespace plenzor::platform {
namespace {

TEST_F(HostDosTest, TheServerScansTheDirectoryTheWalkEntered) {
  EmulatedServer server(*map_, listings_);
  EnterAndList("F:\\USERS\\");
  EnterAndList("F:\\USERS\\joe\\");
  // The walk listed joe; before the server scans it, it is swapped.
  ASSERT_EQ(rename(temp_.Path("sys/USERS/joe").c_str(),
                   temp_.Path("sys/USERS/joe.old").c_str()),
            0);
  temp_.MakeDir("sys/USERS/joe");
  temp_.MakeFile("sys/USERS/joe/planted", "p");
  const std::string path = "SYS:USERS/joe/*";
  std::vector<uint8_t> request(8 + path.size());
  request[0] = static_cast<uint8_t>(path.size() + 6);
  request[2] = 0x0F;
  request[3] = request[4] = 0xFF;
  request[5] = 6;
  request[7] = static_cast<uint8_t>(path.size());
  std::copy(path.begin(), path.end(), request.begin() + 8);
  // The scan gives the directory the walk listed, by its handle: joe's own
  // file, never the planted one, and the replacement is never opened.
  std::vector<std::string> names;
  for (;;) {
    std::vector<uint8_t> reply(2 + 95);
    reply[0] = 95;
    if (server.ServerServices(request, reply) != CompletionCode::kSuccess) {
      break;
    }
    const char* name = reinterpret_cast<const char*>(&reply[4]);
    names.emplace_back(name, strnlen(name, 14));
    request[3] = reply[2];
    request[4] = reply[3];
  }
  EXPECT_EQ(names, std::vector<std::string>{"notes.txt"});
}

}  // namespace
}  // namespace plenzor::platform
