// The emulated server's Scan File Information: one directory listing per
// scan, and a cursor so that each request after the first costs a step, not
// a new listing or a search from the start.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_path.h"
#include "platform/linux/directory_listing.h"
#include "platform/listings/directory_listings.h"
#include "platform/netware_shell.h"
#include "platform/server/directory_handles.h"
#include "platform/server/first_names.h"
#include "platform/volumes/drive_map.h"

namespace plenzor::platform {

struct FileScanRequest {
  uint16_t sequence = 0xFFFF;  // FFFFh starts a scan
  uint8_t handle = 0;
  uint8_t search_attributes = 0;
  std::string_view path;
};

// One step of a scan: kSuccess with the entry (valid until the next step)
// and its sequence number, kNoMoreEntries, or the error code of the path or
// the listing; or, with entry_unread, the error code of one file that could
// not be read, and its sequence number, after which the scan goes on.
struct ScanStep {
  CompletionCode code = CompletionCode::kNoMoreEntries;
  const HostEntry* entry = nullptr;
  uint16_t sequence = 0;
  uint64_t blocks = 0;  // the entry's 512-byte blocks (HostListing::Blocks)
  bool entry_unread = false;
};

// Where a scan stands: one listing per scan, and the position after the
// entry given last.
struct ScanCursor {
  uint8_t handle = 0;  // the request's handle and path
  std::string path;
  std::string pattern;
  bool every_name = false;  // a pattern that every name matches
  std::shared_ptr<const HostListing> listing;
  size_t next = 0;  // the listing position after the last entry returned
  uint16_t last_sequence = 0xFFFF;
};

class FileScanner {
 public:
  FileScanner(const DriveMap& drives, DirectoryHandles& handles,
              DirectoryListings& listings);

  // The next matching file entry after request.sequence. (Inline for the
  // usual request, which goes on after the entry given last: every file of
  // every scan passes here.)
  ScanStep Next(const FileScanRequest& request) {
    if (SameScan(request) && request.sequence != 0xFFFF &&
        request.sequence == cursor_.last_sequence) {
      return StepFrom(cursor_.next, request.search_attributes);
    }
    return NextElsewhere(request);
  }

 private:
  // Sequence numbers are listing positions; FFFFh is kept for "start".
  static constexpr size_t kSequenceModulus = 0xFFFF;

  // A request that starts a scan, or asks from another position.
  ScanStep NextElsewhere(const FileScanRequest& request);
  // The first matching entry at or after position in the scan's listing.
  ScanStep StepFrom(size_t position, uint8_t search_attributes) {
    const std::vector<HostEntry>& entries = cursor_.listing->entries;
    while (position < entries.size() &&
           !Selected(entries[position], search_attributes)) {
      ++position;
    }
    if (position >= entries.size()) return EndOfScan();
    cursor_.next = position + 1;
    // (No division for the usual directory, whose positions never wrap.)
    cursor_.last_sequence = static_cast<uint16_t>(
        position < kSequenceModulus ? position : position % kSequenceModulus);
    const HostEntry& entry = entries[position];
    if (entry.stat_error() != 0) return UnreadEntry(entry);
    return {CompletionCode::kSuccess, &entry, cursor_.last_sequence,
            cursor_.listing->Blocks(entry)};
  }
  // The scan's listing has no more: it is given back.
  ScanStep EndOfScan();
  // A file its listing could not stat: its own code, and the scan goes on
  // after it.
  ScanStep UnreadEntry(const HostEntry& entry) const;
  // (Inline: every request of a scan asks.)
  bool SameScan(const FileScanRequest& request) const {
    return scanning_ && cursor_.handle == request.handle &&
           cursor_.path == request.path;
  }
  CompletionCode Open(const FileScanRequest& request);
  dev_t VolumeDevice(size_t volume);
  bool Selected(const HostEntry& entry, uint8_t search_attributes) {
    if (entry.attribute & kAttrDirectory) return false;
    const uint8_t special = entry.attribute & (kAttrHidden | kAttrSystem);
    if (special & ~search_attributes) return false;
    return (cursor_.every_name ||
            MatchesPattern(cursor_.pattern, entry.dos_name())) &&
           first_names_.ShownHere(entry, cursor_.listing->identity);
  }
  void Close();

  const DriveMap& drives_;
  DirectoryListings& listings_;
  DirectoryHandles& handles_;
  std::vector<std::optional<dev_t>> volume_devices_;
  // The scan under way, while scanning_.
  ScanCursor cursor_;
  bool scanning_ = false;
  // A file with several names is shown at the first name a scan meets.
  FirstNames first_names_;
};

// The completion code for a listing's errno.
CompletionCode ListingErrorCode(int error);

}  // namespace plenzor::platform
