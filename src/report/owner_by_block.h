// The owner-by-block figures of the export and the history: which owner uses
// how much in which block, kept only when an export or a history was asked
// for. Memory grows with the owners met in each block, never with the files.
//
// An owner here is an object ID with the name the report shows for it. The
// report merges owners by name (two IDs that no user has are one row "Owner
// no longer exists"); the export keeps them apart, so each ID's figures can
// be told and the rows of one name add up to the report's row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/owner_usage.h"
#include "common/usage_figures.h"
#include "report/owner_index_by_id.h"

namespace plenzor::report {

// The one figures type (common/usage_figures.h), by the name the export's
// code has always used for it.
using ::plenzor::OwnerUsage;
using ::plenzor::UsageFigures;

struct BlockUsage {
  std::string name;  // as the report shows it ("Root Directory" first)
  UsageFigures totals;
  std::vector<OwnerUsage> owners;  // in first-met order within the block
};

class OwnerByBlock {
 public:
  // One file of the block being counted, charged to its owner.
  void Charge(std::string_view owner, uint32_t owner_id, uint64_t size,
              int64_t disk_space, uint64_t allocated);
  // Closes the block being counted under `name`, with the block's totals:
  // the report's, and the allocated bytes its files were charged.
  void EndBlock(std::string_view name, const UsageFigures& totals);

  const std::vector<BlockUsage>& blocks() const { return blocks_; }
  // Each owner's figures over every block, in first-met order in the run.
  std::vector<OwnerUsage> RunOwners() const;

 private:
  // An owner as a key: the ID and the name it was shown with. Looked up by
  // a view, so a search builds no string.
  struct OwnerKey {
    uint32_t id;
    std::string name;
  };
  struct OwnerKeyView {
    uint32_t id;
    std::string_view name;
  };
  struct OwnerKeyHash {
    using is_transparent = void;
    size_t operator()(const OwnerKeyView& key) const;
    size_t operator()(const OwnerKey& key) const {
      return (*this)(OwnerKeyView{key.id, key.name});
    }
  };
  struct OwnerKeyEqual {
    using is_transparent = void;
    static OwnerKeyView View(const OwnerKey& key) { return {key.id, key.name}; }
    static OwnerKeyView View(const OwnerKeyView& key) { return key; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return View(a).id == View(b).id && View(a).name == View(b).name;
    }
  };

  std::vector<BlockUsage> blocks_;
  BlockUsage current_;
  // Owner -> index in current_.owners.
  std::unordered_map<OwnerKey, size_t, OwnerKeyHash, OwnerKeyEqual>
      current_index_;
  // The index in current_.owners last found for an object ID, tried before
  // the search and taken only when the name and ID are the same.
  OwnerIndexById current_index_by_id_;
};

}  // namespace plenzor::report
