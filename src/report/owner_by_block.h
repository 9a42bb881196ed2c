// The owner-by-block figures of the export: which owner uses how much in
// which block, kept only when an export was asked for. Memory grows with the
// owners met in each block, never with the files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/owner_table.h"

namespace plenzor::report {

struct UsageFigures {
  int64_t files = 0;
  int64_t bytes = 0;
  int64_t disk_space = 0;

  // One file, each counter held at its largest value (AddToCounter).
  void Charge(uint64_t size, int64_t file_disk_space);
};

struct OwnerUsage {
  std::string name;  // as the report shows it
  uint32_t id = 0;   // the owner ID of the first file met under this name
  UsageFigures figures;
};

struct BlockUsage {
  std::string name;  // as the report shows it ("Root Directory" first)
  UsageFigures totals;
  std::vector<OwnerUsage> owners;  // in first-met order within the block
};

class OwnerByBlock {
 public:
  // One file of the block being counted.
  void Charge(std::string_view owner, uint32_t owner_id, uint64_t size,
              int64_t disk_space);
  // Closes the block being counted under `name`, with the block's totals as
  // the report shows them.
  void EndBlock(std::string_view name, const DirectoryTotals& totals);

  const std::vector<BlockUsage>& blocks() const { return blocks_; }
  // The owner ID first met under an owner name; 0 when never met.
  uint32_t OwnerId(std::string_view owner) const;

 private:
  std::vector<BlockUsage> blocks_;
  BlockUsage current_;
  NameMap<size_t> current_index_;  // owner name -> index in current_.owners
  NameMap<uint32_t> ids_;          // owner name -> the ID first met
};

}  // namespace plenzor::report
