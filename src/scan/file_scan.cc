#include "scan/file_scan.h"

#include <array>
#include <string>

#include "common/run_time_error.h"
#include "netware/object_name.h"
#include "platform/shell_records.h"
#include "report/report_layout.h"
#include "scan/scan_messages.h"

namespace plenzor::scan {

namespace {

constexpr std::string_view kOwnerGone = "Owner no longer exists";
constexpr uint16_t kEndOfScan =
    netware::CCodeOf(platform::CompletionCode::kNoMoreEntries);
constexpr uint16_t kNoSuchObject =
    netware::CCodeOf(platform::CompletionCode::kNoSuchObject);

void EchoFile(report::OutputChannel& console, std::string_view name,
              uint64_t size, std::string_view owner) {
  console.PrintText(name);
  console.PrintTab(report::kEchoSizeColumn);
  console.PrintNumber(static_cast<int64_t>(size));
  console.PrintTab(report::kEchoOwnerColumn);
  console.PrintText(owner);
  console.EndLine();
}

// One file the scan answered: counted, charged to its owner and echoed.
void CountFile(ScanContext& context, netware::ObjectNameAreas& name_areas,
               const netware::ScanInfoReply& reply) {
  std::array<uint8_t, 4> out_id;
  std::array<uint8_t, 2> out_type;
  std::array<uint8_t, 48> out_name;
  const uint64_t size = netware::ReplyFileSize(reply);
  const uint64_t allocated = netware::ReplyAllocated(reply);
  const int64_t disk_space = context.accounts.ChargeBranch(size, allocated);
  if (context.progress != nullptr) {
    ++context.progress->files;
    context.progress->bytes += size;
    context.dos.ShowProgress(*context.progress);
  }

  const netware::ObjectID id = netware::ReplyOwner(reply);
  const uint32_t owner_id = platform::ReadHighFirst32(id.data());
  uint16_t CCode = 0;
  netware::GetObjectName(context.gateway, name_areas, id, out_id, out_type,
                         out_name, CCode);
  // An owner charged before under this ID, with the same answer, is
  // charged to its entry as it is.
  const KnownOwners::Owner* known = nullptr;
  std::string_view owner = kOwnerGone;
  if (CCode == 0) {
    known = context.known_owners.Find(owner_id, out_name);
    owner =
        known != nullptr
            ? std::string_view(reinterpret_cast<const char*>(out_name.data()),
                               known->name_size)
            : netware::TrimTrailingNuls(out_name.data(), out_name.size());
  } else if (CCode != kNoSuchObject) {
    PrintCompletionCode(context, CCode);
    return;
  }
  if (!context.settings.SilentMode) {
    EchoFile(context.ConsoleChannel, netware::ReplyFileName(reply), size,
             owner);
  }
  if (known != nullptr) {
    context.accounts.ChargeOwnerAt(known->index, owner, size, disk_space,
                                   owner_id, allocated);
    return;
  }
  const size_t index = context.accounts.ChargeOwner(owner, size, disk_space,
                                                    owner_id, allocated);
  if (CCode == 0) {
    context.known_owners.Keep(owner_id, out_name, owner.size(), index);
  }
}

}  // namespace

void ScanRootFiles(ScanContext& context, netware::ScanInfoRequest& request,
                   netware::ScanInfoReply& reply) {
  // Blanked once for the directory, not for every file's lookup.
  netware::ObjectNameAreas name_areas;
  for (;;) {
    uint16_t CCode = 0;
    netware::EchoSequence(request, reply);
    context.gateway.ServerRequest(request.bytes, reply.bytes, CCode);
    if (CCode == kEndOfScan) return;
    if (CCode == 0) {
      CountFile(context, name_areas, reply);
    } else {
      PrintCompletionCode(context, CCode);
      // An answer for one file that could not be read moves the sequence
      // number on, and the scan goes on after it; else asking again would
      // get the same answer, and this directory's scan ends.
      if (netware::SameSequence(reply, request)) return;
    }
    netware::CopySequence(reply, request);

    if (context.dos.KeyWaiting() &&
        context.dos.ReadKey() == platform::kEscKey) {
      throw FarExit{};
    }
  }
}

}  // namespace plenzor::scan
