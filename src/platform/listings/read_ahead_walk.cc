#include <fcntl.h>

#include <algorithm>
#include <utility>

#include "platform/linux/directory_chain.h"
#include "platform/listings/read_ahead.h"

namespace plenzor::platform {

// The walk's side of the read-ahead: its levels of slots, what it takes,
// waits for and gives up, and what it plans.

namespace {

std::pair<uint64_t, uint64_t> Pair(const FileIdentity& identity) {
  return {identity.device, identity.inode};
}

}  // namespace

void ReadAhead::ThrowIfFailed() {
  if (!failed_.load()) return;
  MutexLock lock(mutex_);
  std::rethrow_exception(failure_);
}

bool ReadAhead::IsForgotten(const FileIdentity& identity) const {
  return !forgotten_.empty() && forgotten_.count(Pair(identity)) != 0;
}

void ReadAhead::Forget(const FileIdentity& identity) {
  forgotten_.insert(Pair(identity));
}

void ReadAhead::TakeOutOfWindow(Node& node) {
  made_bytes_.fetch_sub(node.bytes);
  NoLongerHeldAhead(node);
}

bool ReadAhead::GiveUp(Slot& slot) {
  Slot::GivenUp given_up = slot.GiveUp();
  if (given_up.made != nullptr) Abandon(std::move(given_up.made), false);
  return given_up.was_making;
}

void ReadAhead::Abandon(std::shared_ptr<Node> node, bool taken) {
  // Everything made below a slot given up is given up too (one by one, not
  // by recursion: it may be deep).
  std::vector<std::shared_ptr<Node>> left{std::move(node)};
  while (!left.empty()) {
    std::shared_ptr<Node> at = std::move(left.back());
    left.pop_back();
    if (!taken) TakeOutOfWindow(*at);
    taken = false;
    at->abandoned.store(true, std::memory_order_relaxed);
    for (size_t i = 0; i < at->slot_count; ++i) {
      Slot::GivenUp given_up = at->slots[i].GiveUp();
      if (given_up.made != nullptr) left.push_back(std::move(given_up.made));
    }
  }
}

void ReadAhead::PopLevel() {
  Level& level = levels_.back();
  Node& node = *level.node;
  bool in_use = level.given_up_while_made;
  node.abandoned.store(true, std::memory_order_relaxed);
  for (size_t i = level.next; i < node.slot_count; ++i) {
    in_use = GiveUp(node.slots[i]) || in_use;
  }
  // No worker opens anything below it again: its descriptor is closed now
  // (or when the walk's chain lets go of it), not when the workers drop it
  // from their heap.
  // (A descriptor a worker closed ahead is its worker's to let go of.)
  if (!in_use && node.owner.load() != kClosedAhead) node.directory.reset();
  levels_.pop_back();
}

void ReadAhead::LetGoOfReachedParent() {
  // Its last slot is the walk's now: no slot of it is looked for again (a
  // key below it is below that last one, or not planned, as AdvanceTo finds
  // from the level above as well), and no worker opens anything from it.
  // It goes now rather than when the walk comes back up: along a chain of
  // directories each level would otherwise hold its descriptor, key and
  // listing, each as long as its path, to the end of the chain.
  if (levels_.back().next < levels_.back().node->slot_count) return;
  PopLevel();
}

ReadAhead::Slot* ReadAhead::AdvanceTo(const WalkKey& key) {
  while (!levels_.empty()) {
    Level& top = levels_.back();
    const WalkKey& above = top.node->key;
    if (IsBelow(key, above)) {
      const std::string_view name =
          std::string_view(key).substr(above.size() + 1);
      if (name.find('\0') != std::string_view::npos) {
        return nullptr;  // below a directory the walk entered on its own
      }
      while (top.next < top.node->slot_count) {
        Slot& slot = top.node->slots[top.next];
        const std::string_view have = slot.name;
        if (have == name) {
          ++top.next;
          return &slot;
        }
        if (have > name) return nullptr;  // not planned
        // The walk has gone past it.
        if (GiveUp(slot)) top.given_up_while_made = true;
        ++top.next;
      }
      return nullptr;
    }
    if (key == above) return nullptr;  // its own listing was taken before
    PopLevel();                        // the walk has left it
  }
  return nullptr;
}

std::shared_ptr<ReadAhead::Node> ReadAhead::Enter(const WalkKey& key) {
  if (has_entered_ && entered_key_ == key) {
    has_entered_ = false;
    return std::move(entered_);
  }
  if (has_entered_) {
    has_entered_ = false;
    // Opened and never taken (the walk could not search it): nothing made
    // below it is wanted either.
    if (entered_ != nullptr) Abandon(std::move(entered_), true);
  }
  Slot* slot = AdvanceTo(key);
  if (slot == nullptr) return nullptr;
  if (slot->ListItself()) {
    // No worker started it: the walk lists it itself, and more workers
    // might have.
    Grow();
    LetGoOfReachedParent();
    return nullptr;
  }
  if (slot->BeingMade()) {
    // The one wait of the walk: for the worker making this very listing.
    Grow();
    slot->WaitWhileMaking();
  }
  ThrowIfFailed();
  std::shared_ptr<Node> made = slot->TakeMade();  // the walk's now
  if (made != nullptr) TakeOutOfWindow(*made);
  // Last: the slot may go with its parent's level.
  LetGoOfReachedParent();
  return made;
}

std::shared_ptr<const UniqueFd> ReadAhead::Opened(const WalkKey& key,
                                                  const FileIdentity& identity,
                                                  bool* searchable) {
  if (searchable != nullptr) *searchable = false;
  ThrowIfFailed();
  std::shared_ptr<Node> made = Enter(key);
  WakeIfRoom();
  // Kept for the Take that follows, whatever it is.
  entered_key_.assign(key);
  has_entered_ = true;
  entered_ = std::move(made);
  const Node* node = entered_.get();
  if (node == nullptr || !node->searchable ||
      !(node->listing->identity == identity) || IsForgotten(identity)) {
    return nullptr;
  }
  if (searchable != nullptr) *searchable = true;
  if (node->owner.load() == kClosedAhead) return nullptr;
  return node->directory;
}

std::shared_ptr<const HostListing> ReadAhead::ListingOf(
    const std::shared_ptr<Node>& node) {
  if (!node->listing_in_block) return node->listing;
  return {node, node->listing.get()};
}

std::shared_ptr<const HostListing> ReadAhead::Take(
    const WalkKey& key, const FileIdentity& identity) {
  ThrowIfFailed();
  std::shared_ptr<Node> made = Enter(key);
  std::shared_ptr<const HostListing> listing;
  if (made != nullptr) {
    if (made->listing->identity == identity && !IsForgotten(identity)) {
      listing = ListingOf(made);
      if (made->slot_count != 0) levels_.push_back({std::move(made)});
    } else {
      // Not the directory the walk entered: never its listing, nor any
      // made below it.
      Abandon(std::move(made), true);
    }
  }
  WakeIfRoom();
  return listing;
}

void ReadAhead::Plan(int dir_fd, const WalkKey& key,
                     std::shared_ptr<const HostListing> listing,
                     dev_t root_device) {
  if (!WorthPlanning(key, *listing)) return;
  auto node = frees_->Make<Node>();
  node->key = key;
  node->depth = static_cast<size_t>(std::count(key.begin(), key.end(), '\0'));
  node->listing = std::move(listing);
  node->root_device = root_device;
  BuildSlots(*node, node->listing->SubDirectories());
  if (node->slot_count == 0) return;
  node->directory = frees_->Make<UniqueFd>(
      OpenWithDescriptors([&] { return fcntl(dir_fd, F_DUPFD_CLOEXEC, 0); }));
  if (!node->directory->valid()) return;
  // The levels the walk has left go; this one is entered below the rest.
  while (!levels_.empty() && !IsBelow(key, levels_.back().node->key)) {
    PopLevel();
  }
  levels_.push_back({node});
  AddPending(std::move(node));
}

}  // namespace plenzor::platform
