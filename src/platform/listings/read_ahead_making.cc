#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>

#include "platform/dos.h"
#include "platform/linux/below_root.h"
#include "platform/linux/directory_chain.h"
#include "platform/listings/read_ahead.h"

namespace plenzor::platform {

// A worker's making of one listing ahead: the directory opened from its
// parent and checked, read, given its slots and published; and the
// descriptors it holds ahead.

namespace {

// Whether a listing read here through the directory's descriptor shows that
// descriptor searchable: each entry's statx looked its name up in it, and a
// lookup passes the very check that CanEnter asks for (search permission
// by the effective ids, ACLs and security modules included), so one entry
// read in full says so with no faccessat2 (one syscall a directory, 3% of
// a run's CPU time on 2 CPUs). Entries whose statx failed say nothing.
bool SearchedWhileListed(const HostListing& listing) {
  return std::any_of(
      listing.entries.begin(), listing.entries.end(),
      [](const HostEntry& entry) { return entry.stat_error() == 0; });
}

}  // namespace

bool ReadAhead::WorthPlanning(const WalkKey& key, const HostListing& listing) {
  return listing.host_dir.size() < PATH_MAX && key.size() < PATH_MAX;
}

bool ReadAhead::TooManyHeldOpen() const {
  // Each descriptor let go is one the walk opens, stats and closes again
  // on its thread: they are let go only near the bound, where the workers
  // would soon be held back (at half of it, the walk opened again 12,000
  // to 14,000 of the 80,000 directories of a million files on 8 CPUs).
  return open_ahead_.load() > most_open_ - most_open_ / 8;
}

void ReadAhead::DoneWithParent(Node& parent) {
  if (parent.unopened.fetch_sub(1) != 1) return;
  if (!TooManyHeldOpen()) return;
  uint32_t held = kHeldAhead;
  if (!parent.owner.compare_exchange_strong(held, kClosedAhead)) return;
  parent.directory.reset();
  open_ahead_.fetch_sub(1);
}

bool ReadAhead::NoLongerHeldAhead(Node& node) {
  uint32_t held = kHeldAhead;
  if (!node.owner.compare_exchange_strong(held, kWalks)) return false;
  open_ahead_.fetch_sub(1);
  return true;
}

void ReadAhead::BuildSlots(Node& node, std::span<const uint32_t> places) {
  const HostListing& listing = *node.listing;
  if (!WorthPlanning(node.key, listing)) return;
  const size_t count = places.size();
  if (count == 0) return;
  node.slots = std::make_unique<Slot[]>(count);
  node.slot_count = count;
  node.unopened.store(count, std::memory_order_relaxed);
  for (size_t i = 0; i < count; ++i) {
    const HostEntry& entry = listing.entries[places[i]];
    node.slots[i].name = entry.host_name();
    node.slots[i].identity = entry.identity;
  }
  node.bytes += count * sizeof(Slot);
}

void ReadAhead::PlanWhileMade(
    const std::shared_ptr<Node>& made, const Slot& slot,
    std::span<const uint32_t> places,
    const std::shared_ptr<const UniqueFd>& directory) {
  // (A hint: the walk may still go past it meanwhile; its Publish sees.)
  if (slot.IsGivenUp()) return;
  BuildSlots(*made, places);
  if (made->slot_count == 0) return;
  made->planned_while_made = true;
  // Set before its sub-directories go to the workers, who open them from
  // it.
  made->directory = directory;
  // Workers open what is below it from now on; the last of them may close
  // it ahead (DoneWithParent), while its maker reads on through a
  // descriptor of its own.
  made->owner.store(kHeldAhead, std::memory_order_relaxed);
  AddPending(made);
}

void ReadAhead::GiveUpPlannedWhileMade(std::shared_ptr<Node> made) {
  // Its descriptor is counted open as the making's, which Publish of
  // nothing lets go of; when a worker closed it ahead it let go already.
  uint32_t held = kHeldAhead;
  if (!made->owner.compare_exchange_strong(held, kWalks)) {
    open_ahead_.fetch_add(1);
  }
  Abandon(std::move(made), true);  // never in the window
}

std::shared_ptr<ReadAhead::Node> ReadAhead::Make(Node& parent,
                                                 const Slot& slot) {
  // A view of the parent's name block, where each host name ends in a NUL.
  const std::string_view name = slot.name;
  // Opened for reading, and read through that one descriptor: it is the
  // parent of what is planned below it, and the walk's way in. Where other
  // machines list, it is only opened to be reached (on a network file
  // system an open for reading is one more round trip), and opened again
  // from itself for reading when it is read here after all.
  const int flags = remote_ != nullptr ? O_PATH : O_RDONLY;
  std::shared_ptr<const UniqueFd> directory = frees_->Make<UniqueFd>(
      openat(parent.directory->get(), name.data(),
             flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  DoneWithParent(parent);
  struct stat st;
  if (!directory->valid() || fstat(directory->get(), &st) != 0 ||
      !(IdentityOf(st) == slot.identity)) {
    return nullptr;
  }
  std::string host_dir = JoinHostPath(parent.listing->host_dir, name);
  WalkKey key = ChildKey(parent.key, name);
  std::unique_ptr<HostListing> remote =
      remote_ != nullptr ? remote_->List(key, slot.identity, parent.root_device,
                                         host_dir, directory->get())
                         : nullptr;
  // Only a listing of the directory opened here: else it is read here.
  if (remote != nullptr && !(remote->identity == slot.identity)) {
    remote.reset();
  }
  std::shared_ptr<MadeNode> block = frees_->Make<MadeNode>();
  Node* node = &block->node;
  HostListing* listing_in_block = &block->listing;
  std::shared_ptr<Node> made(std::move(block), node);
  made->key = std::move(key);
  made->depth = parent.depth + 1;
  made->root_device = parent.root_device;
  std::shared_ptr<HostListing> listing;
  const bool read_here = remote == nullptr;
  if (remote != nullptr) {
    listing = frees_->Own(std::move(remote));
    made->listing = listing;
  } else {
    // Not an owner: the block would own itself (see Node::listing).
    listing =
        std::shared_ptr<HostListing>(std::shared_ptr<void>(), listing_in_block);
    listing->host_dir = std::move(host_dir);
    // Set before its sub-directories go to the workers, who read them.
    made->listing = listing;
    auto plan = [&](const HostListing&, std::span<const uint32_t> places) {
      PlanWhileMade(made, slot, places, directory);
    };
    const SubDirectoriesFound found = std::ref(plan);  // (no allocation)
    if (remote_ == nullptr) {
      ListOwnDirectory(directory->get(), st, parent.root_device, stat_threads_,
                       *listing, found);
    } else {
      const UniqueFd readable(
          openat(directory->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!readable.valid()) return nullptr;
      ListOwnDirectory(readable.get(), st, parent.root_device, stat_threads_,
                       *listing, found);
    }
  }
  if (listing->error != 0) return nullptr;
  // Listed, by whichever machine: counted only if still on the drive. From
  // kClimbed levels down the walk checks it as it takes it (see Take),
  // through its chain's watch for moves and with no climb, after it was
  // read as here; a worker's climb there would cost a level a name.
  if (made->depth < DirectoryChain::kClimbed &&
      BelowDriveRoot(directory->get(), made->key) != 0) {
    if (made->planned_while_made) GiveUpPlannedWhileMade(std::move(made));
    return nullptr;
  }
  made->listing_in_block = read_here;
  // The walk enters it through this descriptor: the same check as its own
  // (CanEnter), made here, or seen as its entries were read.
  made->searchable = (read_here && SearchedWhileListed(*listing)) ||
                     CanEnter({directory->get(), {}, {}, false});
  made->bytes += listing->Bytes() + made->key.capacity() + sizeof(Node);
  if (made->planned_while_made) return made;
  made->directory = std::move(directory);
  BuildSlots(*made, listing->SubDirectories());
  if (made->slot_count == 0 && TooManyHeldOpen()) {
    // No worker opens anything from it: the walk opens it itself.
    made->directory.reset();
    made->owner.store(kClosedAhead, std::memory_order_relaxed);
    open_ahead_.fetch_sub(1);
  } else {
    made->owner.store(kHeldAhead, std::memory_order_relaxed);
  }
  return made;
}

std::shared_ptr<ReadAhead::Node> ReadAhead::Publish(
    Slot& slot, std::shared_ptr<Node> made) {
  if (made == nullptr) {
    open_ahead_.fetch_sub(1);
    slot.NothingMade();
    return nullptr;
  }
  // Counted before the walk can see it, so that its taking never counts
  // below nothing.
  made_bytes_.fetch_add(made->bytes);
  const bool to_plan = made->slot_count != 0 && !made->planned_while_made;
  std::shared_ptr<Node> pending = to_plan ? made : nullptr;
  if (!slot.Publish(made)) {
    // The walk went past it while it was made: nobody takes it, nor what
    // workers made below it (as the walk would give it up: no other
    // thread reaches it now).
    Abandon(std::move(made), false);
    return nullptr;
  }
  return pending;
}

}  // namespace plenzor::platform
