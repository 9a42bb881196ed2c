// How DOS names and paths reach host directories: one name at a time from
// an open parent, never through a symbolic link, each directory's identity
// checked against what a listing of its parent saw.
#pragma once

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos.h"
#include "platform/linux/block_stack.h"
#include "platform/linux/directory_listing.h"
#include "platform/linux/identity_set.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/walk_key.h"

namespace plenzor::platform {

// How a chain opens a directory only to reach it: never for reading, and
// never a link (O_NOFOLLOW is added where a name is followed).
inline constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// False when a host name cannot name an entry of a directory: empty, "." or
// "..", or holding "/" or a NUL byte. A DOS name that decodes (name_escape.h)
// to such a name is no name: it is never looked up nor created.
bool IsEntryName(std::string_view host_name);

// Finds the host entry of one DOS name in the open directory dir_fd: the
// unescaped name if it exists, else the first entry (in byte order) equal
// to it when both are upper-cased (ASCII). Returns false when there is
// none; then host_name is the unescaped name, for a create, and errno is
// ENOENT, or why the directory could not be read (EMFILE: out of
// descriptors). Always false, and host_name empty, for a name that is no
// name (IsEntryName).
bool ResolveHostName(int dir_fd, std::string_view dos_name,
                     std::string& host_name);
// The same in a directory named by its host path.
bool ResolveHostName(const std::string& host_dir, std::string_view dos_name,
                     std::string& host_name);

// Joins a host directory and a name; AppendHostName does it in place.
std::string JoinHostPath(const std::string& dir, std::string_view name);
void AppendHostName(std::string& path, std::string_view name);

// A directory a DirectoryChain reached. fd is valid until the chain's next
// Resolve.
struct OpenDirectory {
  int fd = -1;
  std::string host_path;
  FileIdentity identity;
  // Already found searchable when it was listed ahead (see OpenedAhead).
  bool searchable = false;
};

class DirectoryChain;

// Where a chain holds a directory: its depth below the chain's root and the
// serial it has there (serials are unique in the process, so a place of a
// chain since gone, or of a directory the chain let go, names nothing).
struct ChainPlace {
  const DirectoryChain* chain = nullptr;
  size_t depth = 0;
  uint64_t serial = 0;
  bool operator==(const ChainPlace&) const = default;
};

// The directories from a root down to the one resolved last, held open, so
// that a walk going one level down, or on to a sibling, opens only the
// names that changed. Each name is opened relative to its parent with
// O_NOFOLLOW, so no symbolic link is ever followed below the root; and when
// a listing of the parent was recorded (ExpectSubdirectories), the
// directory opened must be the one that listing saw. Only the deepest
// kMaxHeld descriptors stay open; a shallower one is opened again from its
// parent when needed, and checked to be the same directory. Each directory
// costs the chain its names and a few numbers, however deep it is: the host
// path, the walk key and the DOS path of the deepest are one text each, the
// shallower ones a length of it.
class DirectoryChain {
 public:
  static constexpr size_t kMaxHeld = 24;

  explicit DirectoryChain(std::string root);
  // A chain whose root is a directory already open (and reached safely),
  // known as host_path.
  DirectoryChain(std::string host_path, UniqueFd root);
  ~DirectoryChain();
  DirectoryChain(DirectoryChain&& other) noexcept;
  DirectoryChain& operator=(DirectoryChain&& other) noexcept;

  // Every chain of the process lets go of the descriptors below its root
  // that it can open again, all but the directory it resolved last (which
  // its caller may be using): for an open that found the process out of
  // descriptors (see OpenWithDescriptors).
  static void LetGoEverywhere();

  // A descriptor of its own (O_PATH) for the directory a walk's chain
  // (OpenAheadFrom) rooted at root resolved last, when host_path is that
  // chain's host path: the same host names below the same root, each
  // opened from its parent with no link followed; invalid when no walk's
  // chain is there, or out of descriptors. place becomes that directory's
  // place on the walk's chain (none when not reached).
  static UniqueFd ReachedByAWalk(std::string_view root,
                                 std::string_view host_path, ChainPlace& place);

  std::string_view root() const {
    return std::string_view(host_path_).substr(0, root_size_);
  }

  // Lets go of every directory below the root (a later Resolve opens them
  // again): for a chain that may go unused for long, so that it costs only
  // its root meanwhile.
  void KeepOnlyRoot() { TruncateTo(1); }

  // Where directories opened ahead of the walk come from: the chain of a
  // walk, which lists what it resolves. Such a chain opens each directory
  // for reading (TakeUnreadLast); any other only to reach it (O_PATH).
  void OpenAheadFrom(OpenedAhead* ahead) { ahead_ = ahead; }

  // Resolves DOS names one after the other below the root; each must be a
  // directory (exact name first, then without regard to ASCII case).
  // spelled, when given, becomes the escaped host spelling of each. Returns
  // 0, 3 for a name that is missing, no directory, a link, no name, not the
  // directory its parent's listing saw, or one of the directories above it
  // (a cycle), 5 when a directory on the way may not be searched. On an error
  // the names before the failing one stay.
  DosError Resolve(const std::vector<std::string_view>& names,
                   OpenDirectory& out, std::vector<std::string>* spelled);
  // The same for the DOS names of the first `kept` directories below the
  // root that the chain resolved last (kept <= depth()), then `names`;
  // out.host_path is left as it is unless with_host_path.
  DosError ResolveBelow(size_t kept, const std::vector<std::string_view>& names,
                        OpenDirectory& out, bool with_host_path = true);
  // ResolveBelow(depth(), {}, out, false): the directory resolved last
  // again, nothing of the chain looked at but its descriptor.
  DosError ResolveLast(OpenDirectory& out) {
    if (steps_.empty()) return ResolveBelow(0, {}, out, false);
    return Finish(out, false);
  }

  // How many of the directories below the root resolved last the text of
  // an absolute DOS path after its drive ("\A\B\*.*") names first, as the
  // very names given then: the rest of the text begins at `rest`. Compared
  // as bytes, so a path that repeats the last one is not taken apart again.
  size_t SharedSteps(std::string_view text, size_t& rest) const;

  // The directories below the root resolved last; the DOS name of the i-th
  // of them (1 to depth()), its escaped host spelling, and a number that
  // stays the same as long as the chain keeps that directory (and so every
  // one above it) and is never given to another.
  size_t depth() const { return steps_.empty() ? 0 : steps_.size() - 1; }
  const std::string& DosNameOf(size_t i) const { return steps_[i].dos_name; }
  // out becomes the spelling, in the room it has.
  void SpellingOf(size_t i, std::string& out) const;
  uint64_t SerialOf(size_t i) const { return steps_[i].serial; }
  // The serial of the directory resolved last (the root's at depth 0); 0,
  // which no directory has, before the root was opened.
  uint64_t SerialOfLast() const {
    return steps_.empty() ? 0 : steps_.back().serial;
  }

  // The host path of the directory resolved last (the root's before
  // any), the chain's own text: valid until the chain resolves again.
  const std::string& HostPathOfLast() const { return host_path_; }
  // The place of the directory resolved last; none (no chain) before the
  // root was opened.
  ChainPlace PlaceOfLast() const {
    if (steps_.empty()) return {};
    return {this, steps_.size() - 1, steps_.back().serial};
  }
  // The host path of the directory at place while its chain still holds
  // it there (its text, valid until that chain resolves again); false when
  // it does not, or the chain is gone.
  static bool HostPathAt(const ChainPlace& place, std::string_view& path);
  // The DOS path below the root ("\\A\\B", empty for the root itself) that
  // names the directory resolved last by the very names it was given,
  // when those were all plain names (IsPlainName); false when they were
  // not, or before the root was opened.
  bool DosPathOfLast(std::string_view& path) const {
    if (steps_.empty() || steps_.back().dos_path_end == kNotInDosPath) {
      return false;
    }
    path = dos_path_;
    return true;
  }

  // The walk key of the directory resolved last: the root, then the host
  // names down to it. Empty in a chain made on a directory already open
  // (a temporary handle's), which has no place in the walk.
  const WalkKey& KeyOfLast() const { return key_; }

  // 0 when the directory resolved last is still below the root, after the
  // caller listed it; ESTALE when it was moved off it, else why that could
  // not be told (see BelowDriveRoot). Down to kClimbed levels the kernel
  // climbs to the root; from there on, every directory the chain holds is
  // watched for a move (the deeper ones from the time they were entered),
  // so that no climb is made while none moved: by one mark of the root's
  // whole file system where the process may make one (fanotify, as root),
  // else by an inotify watch on each.
  int BelowRoot();
  static constexpr size_t kClimbed = 64;

  // The sub-directories a listing of the directory resolved last saw; when
  // the walk then enters one of them, it must be that very directory.
  void ExpectSubdirectories(std::shared_ptr<const HostListing> listing);

  // The directory resolved last, when this chain opened it for reading
  // and nothing has read through its descriptor yet: fd becomes that
  // descriptor and own its fstat, for one listing to read it through
  // (ListOwnDirectory) with no open of its own; a second call gives false.
  bool TakeUnreadLast(int& fd, struct stat& own);

 private:
  friend class DirectoryChainPeer;  // src/testing: what a test may look at

  // A sub-directory a listing saw, kept once the walk has gone below the
  // listed directory (the listing itself, with all its entries, is let go).
  struct Seen {
    std::string host_name;
    FileIdentity identity;
    int stat_error = 0;  // HostEntry::stat_error
  };
  // What a listing saw at a name: the identity of the directory there, or
  // the errno its stat failed with.
  struct SeenEntry {
    const FileIdentity* identity = nullptr;
    int stat_error = 0;
  };
  struct Step {
    std::string dos_name;
    std::string host_name;
    // host_path_ and key_ up to here are this directory's; dos_path_ too,
    // unless kNotInDosPath.
    size_t host_path_end = 0;
    size_t key_end = 0;
    size_t dos_path_end = 0;
    uint64_t serial = 0;
    FileIdentity identity;
    // Held open by this chain, or shared with the thread that opened it
    // ahead; neither when let go (see kMaxHeld).
    UniqueFd fd;
    std::shared_ptr<const UniqueFd> shared_fd;
    // Found so when listed ahead, or by a lookup through fd (the ".." of
    // Watch).
    bool searchable = false;
    // fd was opened here for reading and nothing has read through it: its
    // fstat is unread_own_ (TakeUnreadLast).
    bool unread = false;
    // The last listing of this directory: the sub-directories it saw, as
    // the listing while this is the deepest directory, then as seen.
    std::shared_ptr<const HostListing> listing;
    std::vector<Seen> seen;
    // Past kClimbed: its watch for a move, if it has one (kMarkedWithRoot:
    // the mark of the root's file system sees it).
    int watch = -1;
  };
  static constexpr size_t kNotInDosPath = static_cast<size_t>(-1);
  static constexpr int kMarkedWithRoot = INT_MAX;

  DosError OpenRoot();
  Step& PushRoot(UniqueFd fd);
  // A directory reached below the deepest step, before it is pushed: held
  // by this chain, or shared with the thread that opened it ahead.
  struct Child {
    UniqueFd fd;
    std::shared_ptr<const UniqueFd> shared;
    FileIdentity identity;
    // fd is open for reading (not only O_PATH), and own is its fstat.
    bool readable = false;
    struct stat own {};
    bool searchable = false;  // found so when it was listed ahead
  };
  // Goes one name down from the deepest step: reached, checked not to be
  // one of the steps (a cycle), then pushed.
  DosError Descend(std::string_view dos_name);
  // Reaches host_name below step parent: opened ahead, or opened here (a
  // name found without regard to case becomes host_name), and in either
  // case the directory the parent's listing saw there, if it saw one.
  DosError ReachChild(size_t parent, std::string_view dos_name,
                      std::string& host_name, Child& child);
  // The parent is no longer the deepest: of its listing, only the
  // sub-directories are kept, for its other sub-directories to be checked.
  void KeepSeenSubdirectories(size_t parent);
  // Makes child the deepest step, its names added to the chain's texts.
  void PushStep(std::string_view dos_name, std::string host_name, Child child);
  DosError Finish(OpenDirectory& out, bool with_host_path);
  // Holds step (not held) open again through the ".." of the step below it
  // (held), when that is the directory resolved there.
  void HoldAgainFromBelow(size_t step);
  // Keeps the first `count` steps (the root among them).
  void TruncateTo(size_t count);
  // What the listing of step parent saw at host_name, if it was listed and
  // saw a directory there.
  SeenEntry SeenAt(size_t parent, const std::string& host_name) const;
  // openat of host_name below step parent (held), never through a link:
  // when readable is given, in a walk's chain, for reading where the
  // directory may be read (readable then true); else only to be reached.
  int OpenChild(size_t parent, const std::string& host_name,
                bool* readable = nullptr);
  // The descriptor of step i, opened again from its parents if let go.
  DosError FdOf(size_t i, int& fd);
  void LetGoOfShallowest();
  void LetGoOfAllBut(size_t keep);
  // Watches the step just pushed (kClimbed or past it) for a move, and
  // checks that it is still its parent's child once watched; at kClimbed,
  // the steps above it too.
  void Watch(size_t step, int fd);
  // Adds the watch of step, open as fd; false when it cannot be watched.
  bool WatchStep(size_t step, int fd);
  // Starts moves_: the root's file system marked whole where it can be,
  // else one inotify watch a step.
  void OpenMoves();
  // Reads the moves seen so far: the shallowest step moved becomes unsure.
  void ReadMoves();
  void ReadFileSystemMoves();
  // The shallowest step a fanotify event of a directory moved may be:
  // SIZE_MAX for none of them, 1 when it cannot be told. bytes: the event,
  // event its metadata.
  size_t StepMoved(const char* bytes,
                   const fanotify_event_metadata& event) const;
  // The same when the moved directory could not be opened by its handle
  // (errno error).
  size_t StepGone(int error) const;
  void Unwatch(Step& step);
  // Whether each step from first (1 or more) to the deepest, open as
  // deepest_fd, is watched and still the child of the step above it.
  bool WholeFrom(size_t first, int deepest_fd) const;

  static bool Held(const Step& step) {
    return step.fd.valid() || step.shared_fd != nullptr;
  }
  static int FdOfHeld(const Step& step) {
    return step.shared_fd != nullptr ? step.shared_fd->get() : step.fd.get();
  }
  static void LetGo(Step& step) {
    step.unread = false;
    step.fd.Reset();
    step.shared_fd.reset();
  }

  size_t root_size_ = 0;  // the root is the start of host_path_
  // steps_[0] is the root. In blocks: a chain 20,000 deep never holds two
  // copies of its steps, as a vector doubling would (6 MiB at its peak),
  // and a walk going on to a sibling allocates no block.
  BlockStack<Step> steps_;
  // The host path, the walk key and the DOS path (each name after a "\",
  // as far as the names are plain) of the deepest step.
  std::string host_path_;
  WalkKey key_;
  std::string dos_path_;
  bool keyed_ = false;  // made on a drive root: key_ is kept
  // The identities of the steps: a directory among them is a cycle.
  // (Open-addressed: a walk going on to a sibling allocates nothing.)
  IdentitySet identities_;
  // No step from 1 to below this one is held open.
  size_t lowest_held_ = 1;
  OpenedAhead* ahead_ = nullptr;
  // The watches of the steps (inotify), by watch, once the chain has gone
  // kClimbed deep, or (whole_file_system_) a fanotify mark of the root's
  // file system; the shallowest step that moved or could not be watched
  // (none: SIZE_MAX).
  UniqueFd moves_;
  UniqueFd moves_from_;  // the root, readable: for open_by_handle_at
  std::unordered_map<int, size_t> watched_;
  bool whole_file_system_ = false;
  size_t first_unsure_ = SIZE_MAX;
  bool watching_ = false;  // since the first BelowRoot
  // The fstat of the deepest step when it is unread.
  struct stat unread_own_ {};
};

// Runs an open (anything that gives a descriptor or -1 and errno); when the
// process is out of descriptors, the chains let go of theirs and the open
// is tried once more.
int OpenWithDescriptors(const std::function<int()>& open);

// Whether the process may enter (search) the open directory.
bool CanEnter(const OpenDirectory& directory);

}  // namespace plenzor::platform
