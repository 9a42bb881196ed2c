/*
 * Fills the scan request, readies the reply's room word and reads the file name out of an answer.
 * SetScanHandle and PrepareScan write different bytes of the request, so a handle that was set
 * stays in force when a new scan is prepared.
 */
#include "netware/scan_info.h"

#include <algorithm>
#include <cstring>

#include "netware/object_name.h"
#include "netware/shell_gateway.h"
#include "platform/shell_records.h"

namespace plenzor::netware {

namespace {

using namespace scan_request;
namespace reply = platform::scan_reply;

}  // namespace

void SetScanHandle(ScanInfoRequest& request, uint8_t DirHandle) {
  request.bytes[kSubfunction] = platform::subfunction::kScanFileInformation;
  request.bytes[kHandle] = DirHandle;
}

uint8_t ScanHandle(const ScanInfoRequest& request) {
  return request.bytes[kHandle];
}

void PrepareScan(ScanInfoRequest& request, ScanInfoReply& reply,
                 std::string_view server_path) {
  // A longer path is cut to 255 bytes, which also keeps the length within its single byte.
  const size_t length = std::min(server_path.size(), kScanPathField);
  uint8_t* field = request.bytes.data() + kPathText;
  std::memcpy(field, server_path.data(), length);
  std::memset(field + length, ' ', kScanPathField - length);
  request.bytes[kPathLength] = static_cast<uint8_t>(length);

  // The 6 counts the bytes from the subfunction through the path length; the length word leaves
  // itself out, so a 10-byte path gives 16.
  const size_t total = length + 6;
  platform::WriteLengthWord(request.bytes.data(), static_cast<uint16_t>(total));
  request.bytes[kSequence] = 0xFF;
  request.bytes[kSequence + 1] = 0xFF;
  request.bytes[kAttributes] = 0;

  platform::WriteLengthWord(reply.bytes.data(), ScanInfoReply::kRoom);
}

std::string_view ReplyFileName(const ScanInfoReply& reply) {
  return TrimTrailingNuls(reply.bytes.data() + reply::kName, reply::kNameWidth);
}

}  // namespace plenzor::netware
