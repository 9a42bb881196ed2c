#include "netware/object_name.h"

#include <cstring>

#include "platform/shell_records.h"

namespace plenzor::netware {

namespace {

constexpr uint8_t kBlank = 0x20;
constexpr uint16_t kReplyRoom = 54;

}  // namespace

ObjectNameAreas::ObjectNameAreas() {
  request.fill(kBlank);
  reply.fill(kBlank);
}

void GetObjectName(ShellGateway& gateway, ObjectNameAreas& areas,
                   const ObjectID& id, std::array<uint8_t, 4>& outId,
                   std::array<uint8_t, 2>& outType,
                   std::array<uint8_t, 48>& outName, uint16_t& CCode) {
  std::array<uint8_t, kObjectNameWorkArea>& request = areas.request;
  std::array<uint8_t, kObjectNameWorkArea>& reply = areas.reply;

  // Length 5: the subfunction byte and the four ID bytes, as received.
  request[0] = 5;
  request[1] = 0;
  request[2] = platform::subfunction::kGetBinderyObjectName;
  std::memcpy(request.data() + 3, id.data(), id.size());

  platform::WriteLengthWord(reply.data(), kReplyRoom);

  CCode = 0;
  gateway.ServerRequest(request, reply, CCode);

  std::memcpy(outId.data(), reply.data() + 2, outId.size());
  std::memcpy(outType.data(), reply.data() + 6, outType.size());
  std::memcpy(outName.data(), reply.data() + 8, outName.size());
  // Blank again whatever the shell wrote: the next lookup's reply area is as
  // a new one. (The request area is the shell's to read only.)
  std::memset(reply.data() + 2, kBlank, kReplyRoom);
}

}  // namespace plenzor::netware
