// The figures of every directory down to a chosen depth below the volume
// root, in total and per owner, each directory's figures including
// everything below it (/D:). Depth 1 is a root sub-directory: a block.
//
// The walk says when it enters and leaves each directory; every file is
// charged once, to the deepest kept directory it lies in, and a directory's
// figures are added to its parent's when the walk leaves it. Memory grows
// with the kept directories and their owners, never with the files or the
// directories below the depth: only the open levels (at most the depth)
// hold a lookup of their owners.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/id_slots.h"
#include "report/owner_by_block.h"

namespace plenzor::report {

inline constexpr int kLargestDepth = 16;

// An owner of a kept directory: its index in DirectoryUsage::owners().
struct DirectoryOwner {
  uint32_t owner = 0;
  UsageFigures figures;
};

struct DirectoryNode {
  std::string name;  // the DOS name the walk listed, one level only
  uint8_t depth = 0;
  // A directory the walk could not enter has no figures; it says why, as
  // its "Skipped" line did: an error number, or kPathTooLong.
  bool skipped = false;
  uint16_t skipped_error = 0;
  // The nodes of its sub-tree, itself included: its children follow it.
  uint32_t subtree = 1;
  UsageFigures totals;
  std::vector<DirectoryOwner> owners;  // in first-met order, walk order
};

class DirectoryUsage {
 public:
  // skipped_error of a directory whose server path would not fit.
  static constexpr uint16_t kPathTooLong = 0;

  explicit DirectoryUsage(int depth) : depth_(depth) {}
  int depth() const { return depth_; }

  // A directory the walk entered, whose files come next.
  void Enter(std::string_view name);
  // The directory entered last is done, with everything below it.
  void Leave();
  // A directory the walk could not enter, below the one open.
  void Skipped(std::string_view name, uint16_t error_number);

  // One file of the deepest directory open (none: the root's own files,
  // which no kept directory holds), owner or not.
  void ChargeFile(uint64_t size, int64_t disk_space, uint64_t allocated);
  // The same file charged to its owner (see owner_by_block.h).
  void ChargeOwner(std::string_view owner, uint32_t owner_id, uint64_t size,
                   int64_t disk_space, uint64_t allocated);

  // Every kept directory in walk order (pre-order), its sub-tree after it.
  const std::vector<DirectoryNode>& directories() const { return nodes_; }
  // The owners the directories name: ID and name, figures left empty.
  const std::vector<OwnerUsage>& owners() const { return owners_; }

 private:
  struct Open {
    size_t node = 0;
    UsageFigures totals;
    std::vector<DirectoryOwner> owners;
  };
  struct OwnerKey {
    uint32_t id;
    std::string name;
    bool operator==(const OwnerKey&) const = default;
  };
  struct OwnerKeyHash {
    size_t operator()(const OwnerKey& key) const;
  };

  uint32_t OwnerIndex(std::string_view owner, uint32_t owner_id);
  // Adds figures to an open level's owner, found by its index in owners().
  void AddToOwner(size_t level, uint32_t owner, const UsageFigures& figures);

  int depth_;
  std::vector<DirectoryNode> nodes_;
  // The open kept levels are open_[0, open_count_); their vectors are
  // kept for the next directory at that depth.
  std::vector<Open> open_;
  size_t open_count_ = 0;
  // Directories entered below the depth and not yet left.
  int64_t hidden_ = 0;
  // Per open level, 1 + the index in its owners of each owner (0: none).
  std::vector<std::vector<uint32_t>> rows_by_owner_;

  std::vector<OwnerUsage> owners_;
  std::unordered_map<OwnerKey, uint32_t, OwnerKeyHash> owner_index_;
  IdSlots<uint32_t> owner_slots_;
};

// At most the bytes the kept directories' records and their owners' take
// (DirectoryNode and DirectoryOwner; a name past the string's own buffer
// besides) for a volume of `entries_in_use` files and directories kept to
// `depth`: it holds no more directories than entries, and each file is an
// owner's share in at most `depth` of them, its kept ancestors. Held at
// UINT64_MAX.
uint64_t KeptBytesBound(uint64_t entries_in_use, int depth);

// Why a skipped directory was left out, as its "Skipped" line says it:
// "Error 70", "server path over 255 bytes"; empty for one counted.
std::string SkippedText(const DirectoryNode& node);

// The raw path below the volume root of each kept directory, its DOS
// names from depth 1 down joined by "\\", in walk order.
std::vector<std::string> DirectoryPaths(const DirectoryUsage& usage);

// The same paths one at a time, for the nodes in walk order, holding only
// those of the open levels: an export's rows need no list of them all.
class DirectoryPathCursor {
 public:
  const std::string& Next(const DirectoryNode& node);

 private:
  std::vector<std::string> open_;  // the path at each depth from 1
};

}  // namespace plenzor::report
