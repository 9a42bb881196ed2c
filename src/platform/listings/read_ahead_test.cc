#include "platform/listings/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "platform/linux/directory_chain.h"
#include "platform/linux/unique_fd.h"
#include "platform/listings/directory_listings.h"
#include "platform/listings/listing_wire.h"
#include "testing/platform_peers.h"
#include "testing/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLENZOR_OWN_OPERATOR_NEW 0  // the sanitizers bring their own
#else
#define PLENZOR_OWN_OPERATOR_NEW 1
#endif

#if PLENZOR_OWN_OPERATOR_NEW
// Allocation that can be made to fail on every thread but the test's own:
// out of memory in a worker, on demand.
namespace {
std::atomic<bool> fail_off_the_test_thread{false};
std::atomic<int> failed_allocations{0};
thread_local bool on_test_thread = false;
// A worker can also be held in its next allocation (in the middle of
// making a listing), then let go on to make it or to fail there.
enum Hold { kNoHold, kHold, kGoOn, kFail };
std::atomic<int> hold{kNoHold};
std::atomic<int> held{0};
}  // namespace

void* operator new(std::size_t size) {
  if (hold.load() == kHold && !on_test_thread) {
    ++held;
    while (hold.load() == kHold) std::this_thread::yield();
    if (hold.load() == kFail) throw std::bad_alloc();
  }
  if (fail_off_the_test_thread.load(std::memory_order_relaxed) &&
      !on_test_thread) {
    ++failed_allocations;
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// (Not inlined: the compiler would take free() after operator new for a
// mismatch.)
[[gnu::noinline]] void operator delete(void* memory) noexcept {
  std::free(memory);
}
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
#endif

namespace plenzor::platform {
namespace {

// A thread of this process asleep (interruptible, in a futex wait: the
// workers wait for work or for room in the window; or a sanitizer's own
// thread between its rounds), with the times it has given up a CPU so far;
// nullopt when it is not. A thread woken and not yet run is still in its
// futex call, but no longer asleep ('R').
std::optional<std::string> AsleepSwitches(const std::filesystem::path& task) {
  std::ifstream stat_file(task / "stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size() ||
      stat[name_end + 2] != 'S') {
    return std::nullopt;
  }
  std::ifstream syscall_file(task / "syscall");
  long number = -1;
  if (!(syscall_file >> number)) return std::nullopt;  // "running"
  if (number != SYS_futex && number != SYS_nanosleep &&
      number != SYS_clock_nanosleep) {
    return std::nullopt;
  }
  std::ifstream status_file(task / "status");
  std::string line, switches;
  while (std::getline(status_file, line)) {
    if (line.find("ctxt_switches:") != std::string::npos) switches += line;
  }
  return switches;
}

// Every thread but the calling one asleep, each with its switch counts;
// nullopt when one is awake.
std::optional<std::map<std::string, std::string>> OtherThreadsAsleep() {
  const std::string self = std::to_string(gettid());
  std::map<std::string, std::string> asleep;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string tid = task.path().filename();
    if (tid == self) continue;
    std::optional<std::string> switches = AsleepSwitches(task.path());
    if (!switches) return std::nullopt;
    asleep[tid] = *switches;
  }
  return asleep;
}

// Waits until the workers have nothing left to do: what they made ahead is
// then all there is. Two looks that find every other thread asleep, each
// having given up no CPU in between, mean that all of them slept at once,
// between the looks, with none awake to wake another: they sleep until the
// calling thread calls the read-ahead again. (Bounded, so that a worker
// that never settles fails the test instead of hanging it.)
void WaitUntilWorkersSettle() {
  std::optional<std::map<std::string, std::string>> last;
  for (int round = 0; round < 300'000; ++round) {
    auto now = OtherThreadsAsleep();
    if (now && last && *now == *last) return;
    last = std::move(now);
    std::this_thread::yield();
  }
  ADD_FAILURE() << "the read-ahead's workers never settled";
}

std::vector<std::string> Names(const HostListing& listing) {
  std::vector<std::string> names;
  for (const HostEntry& entry : listing.entries)
    names.emplace_back(entry.host_name());
  return names;
}

class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"a/a1/a11", "a/a2", "b/b1", "c"})
      temp_.MakeDir(dir);
    for (const char* file : {"a/f", "a/a1/g", "a/a1/a11/h", "b/b1/i", "c/j"}) {
      temp_.MakeFile(file, "x");
    }
    struct stat st;
    ASSERT_EQ(stat(temp_.path().c_str(), &st), 0);
    device_ = st.st_dev;
  }

  FileIdentity IdentityOf(const std::string& relative) const {
    struct stat st;
    EXPECT_EQ(stat(temp_.Path(relative).c_str(), &st), 0) << relative;
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }

  // Walks the tree as the program does: take each directory's listing,
  // listing it here when no worker did, then plan and go down, depth first
  // in byte order. Gives every directory's names, in walk order.
  std::vector<std::string> Walk(
      ReadAhead& ahead,
      const std::function<void(const WalkKey&)>& before_take = {}) {
    std::vector<std::string> seen;
    const std::function<void(const std::string&, const WalkKey&)> visit =
        [&](const std::string& relative, const WalkKey& key) {
          const std::string path =
              relative.empty() ? temp_.path() : temp_.Path(relative);
          if (before_take) before_take(key);
          UniqueFd fd(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
          std::shared_ptr<const HostListing> listing =
              key == temp_.path() ? nullptr
                                  : ahead.Take(key, IdentityOf(relative));
          if (listing == nullptr) {
            listing = ListHostDirectory(fd.get(), path, device_);
            ahead.Plan(fd.get(), key, listing, device_);
          }
          std::string line = relative + ":";
          for (const std::string& name : Names(*listing)) line += " " + name;
          seen.push_back(line);
          for (const HostEntry& entry : listing->entries) {
            if (entry.attribute != kAttrDirectory) continue;
            const std::string name(entry.host_name());
            const WalkKey child = ChildKey(key, name);
            visit(relative.empty() ? name : relative + "/" + name, child);
          }
        };
    visit("", {temp_.path()});
    return seen;
  }

  testing::TempDir temp_;
  dev_t device_ = 0;
};

const std::vector<std::string> kWalk = {
    ": a b c", "a: a1 a2 f", "a/a1: a11 g", "a/a1/a11: h",
    "a/a2:",   "b: b1",      "b/b1: i",     "c: j",
};

TEST(WalkKeyTest, KeysOrderDirectoriesAsTheWalkVisitsThem) {
  // Depth first, siblings in byte order (bytes above 7Fh last), whatever
  // bytes the names hold.
  const std::vector<std::vector<std::string>> walk_order = {
      {"a"},   {"a", "b"}, {"a", "b", "c"}, {"a", "\xff"}, {"a\x01"},
      {"a b"}, {"ab"},     {"ab", "a"},     {"\xff"},
  };
  std::vector<WalkKey> keys;
  for (const auto& names : walk_order) {
    WalkKey key = "/vol";
    for (const std::string& name : names) key = ChildKey(key, name);
    keys.push_back(key);
  }
  for (size_t i = 1; i < keys.size(); ++i) {
    EXPECT_LT(keys[i - 1], keys[i]) << i;
  }
  EXPECT_TRUE(IsBelow(keys[2], keys[0]));
  EXPECT_TRUE(IsBelow(keys[1], keys[0]));
  EXPECT_FALSE(IsBelow(keys[4], keys[0]));  // "a\x01" is a sibling of "a"
  EXPECT_FALSE(IsBelow(keys[0], keys[0]));
}

TEST_F(ReadAheadTest, TheWalkSeesTheSameListingsWhateverTheWorkersAndWindow) {
  for (const size_t workers : {1u, 2u, 8u}) {
    for (const size_t window : {1u, 300u, 1u << 20}) {
      ReadAhead ahead(workers, window);
      EXPECT_EQ(Walk(ahead), kWalk) << workers << " workers, window " << window;
    }
  }
}

// Chains of directories, more of them than may be held open ahead under
// the descriptor limit set here (RLIMIT_NOFILE 128: 16 held open).
class ChainsTest : public ReadAheadTest {
 protected:
  static constexpr int kChains = 4;
  static constexpr int kLevels = 12;

  void SetUp() override {
    ReadAheadTest::SetUp();
    for (int c = 0; c < kChains; ++c) {
      std::string dir = "chains/c" + std::to_string(c);
      temp_.MakeDir(dir);
      chain_dirs_.push_back(dir);
      for (int level = 0; level < kLevels; ++level) {
        dir += "/l" + std::to_string(level);
        temp_.MakeDir(dir);
        temp_.MakeFile(dir + "/f", "x");
        chain_dirs_.push_back(dir);
      }
    }
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit low = saved_;
    low.rlim_cur = 128;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    ASSERT_EQ(ReadAhead::MostHeldOpen(false), 16u);
  }
  void TearDown() override { setrlimit(RLIMIT_NOFILE, &saved_); }

  WalkKey KeyOf(const std::string& relative) const {
    WalkKey key = temp_.path();
    for (const auto& name : std::filesystem::path(relative)) {
      key = ChildKey(key, name.string());
    }
    return key;
  }
  static size_t OpenDescriptors() {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
  }

  // How many of this process's descriptors are open on dir or below it.
  static size_t OpenBelow(const std::string& dir) {
    size_t open = 0;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target =
          std::filesystem::read_symlink(fd.path(), error).string();
      if (!error && (target == dir || target.starts_with(dir + "/"))) ++open;
    }
    return open;
  }

  std::vector<std::string> chain_dirs_;  // in walk order
  rlimit saved_{};
};

TEST_F(ChainsTest, WorkersGoDownEveryChainHoldingFewDirectoriesOpen) {
  // One worker and a large window: every level of every chain (52
  // directories) is made ahead, though only 16 directories may be held open.
  // Once it is done, every directory is renamed, so that nothing is made after:
  // what the walk then gets was made before. A directory whose descriptor was
  // let go of is opened by the walk, but its listing is still the worker's,
  // and so is the finding that it is searchable.
  std::vector<FileIdentity> identities;
  for (const std::string& dir : chain_dirs_) {
    identities.push_back(IdentityOf(dir));
  }
  const UniqueFd chains_fd(
      open(temp_.Path("chains").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const size_t open_before = OpenDescriptors();
  ReadAhead ahead(1, 1u << 20);
  const WalkKey chains_key = KeyOf("chains");
  ahead.Plan(chains_fd.get(), chains_key,
             ListHostDirectory(chains_fd.get(), temp_.Path("chains"), device_),
             device_);
  WaitUntilWorkersSettle();
  // (And the planned directory's own descriptor.)
  EXPECT_LE(OpenDescriptors(), open_before + 1 + 16);
  for (auto dir = chain_dirs_.rbegin(); dir != chain_dirs_.rend(); ++dir) {
    ASSERT_EQ(rename(temp_.Path(*dir).c_str(), temp_.Path(*dir + "x").c_str()),
              0);
  }
  size_t made_ahead = 0;
  size_t let_go = 0;
  for (size_t i = 0; i < chain_dirs_.size(); ++i) {
    const WalkKey key = KeyOf(chain_dirs_[i]);
    bool searchable = false;
    const auto opened = ahead.Opened(key, identities[i], &searchable);
    if (opened != nullptr) {
      EXPECT_EQ(IdentityOfFd(opened->get()), identities[i]) << chain_dirs_[i];
    } else {
      ++let_go;
    }
    EXPECT_TRUE(searchable) << chain_dirs_[i];
    if (const auto listing = ahead.Take(key, identities[i])) {
      ++made_ahead;
      EXPECT_EQ(listing->identity, identities[i]) << chain_dirs_[i];
    }
  }
  EXPECT_EQ(made_ahead, chain_dirs_.size());
  EXPECT_GT(let_go, 0u);
}

TEST_F(ChainsTest, TheWalkGoingDownAChainHoldsNoDescriptorALevel) {
  // The walk goes down the first chain to its bottom, letting go at once
  // of what it opened itself. What stays open is what workers hold ahead
  // (16 at most), the planned directory's own descriptor, and what the
  // walk let go of that waits for the workers to close it (fewer than two
  // batches of a quarter of those 16): the levels the walk is in hold
  // none. Which of the chain's directories were listed ahead and which
  // waited to be closed when the worker went to sleep is up to timing;
  // none of them is held ahead any more.
  const size_t most_waiting = 2 * (ReadAhead::MostHeldOpen(false) / 4) - 1;
  const UniqueFd chains_fd(
      open(temp_.Path("chains").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const size_t open_before = OpenDescriptors();
  ReadAhead ahead(1, 1u << 20);
  ahead.Plan(chains_fd.get(), KeyOf("chains"),
             ListHostDirectory(chains_fd.get(), temp_.Path("chains"), device_),
             device_);
  for (int i = 0; i <= kLevels; ++i) {
    const std::string& dir = chain_dirs_[i];
    const WalkKey key = KeyOf(dir);
    const FileIdentity identity = IdentityOf(dir);
    ahead.Opened(key, identity);
    if (ahead.Take(key, identity) == nullptr) {
      const UniqueFd fd(
          open(temp_.Path(dir).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      ahead.Plan(fd.get(), key,
                 ListHostDirectory(fd.get(), temp_.Path(dir), device_),
                 device_);
    }
  }
  WaitUntilWorkersSettle();
  EXPECT_LE(OpenDescriptors(), open_before + 1 + 16 + most_waiting);
  EXPECT_LE(OpenBelow(temp_.Path(chain_dirs_[0])), most_waiting);
}

TEST_F(ChainsTest, TheWalkSeesTheSameListingsWhateverTheWorkersAndWindow) {
  // The chains' directories let go of and opened again by the walk, with
  // workers racing the walk for them.
  ReadAhead alone(1, 1);
  const std::vector<std::string> expected = Walk(alone);
  for (const size_t workers : {2u, 8u}) {
    for (const size_t window : {300u, 1u << 20}) {
      ReadAhead ahead(workers, window);
      EXPECT_EQ(Walk(ahead), expected)
          << workers << " workers, window " << window;
    }
  }
}

TEST_F(ReadAheadTest, AReplacedOrForgottenDirectoryIsListedByTheWalk) {
  // b is replaced once its listing may have been made ahead; c is
  // forgotten (a file was made in it). The walk must list both itself.
  ReadAhead ahead(4, 1u << 20);
  bool swapped = false;
  const auto seen = Walk(ahead, [&](const WalkKey& key) {
    if (key == ChildKey(temp_.path(), "b") && !swapped) {
      swapped = true;
      ASSERT_EQ(rename(temp_.Path("b").c_str(), temp_.Path("b.old").c_str()),
                0);
      temp_.MakeDir("b");
      temp_.MakeFile("b/new", "n");
    }
    if (key == ChildKey(temp_.path(), "c")) {
      temp_.MakeFile("c/k", "k");
      ahead.Forget(IdentityOf("c"));
    }
  });
  EXPECT_EQ(seen, (std::vector<std::string>{": a b c", "a: a1 a2 f",
                                            "a/a1: a11 g", "a/a1/a11: h",
                                            "a/a2:", "b: new", "c: j k"}));
}

TEST_F(ReadAheadTest, TheDirectoryAWorkerListedIsGivenOnlyAsThatDirectory) {
  const std::string root = temp_.path();
  const WalkKey c = ChildKey(root, "c");
  struct Case {
    const char* what;
    bool forget;
    const char* asked_as;  // whose identity the walk asks with
    bool given;
  };
  for (const Case& test : {Case{"the same directory", false, "c", true},
                           Case{"another at that name", false, "b", false},
                           Case{"changed under the run", true, "c", false}}) {
    ReadAhead ahead(2, 1u << 20);
    UniqueFd fd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto listing = ListHostDirectory(fd.get(), root, device_);
    ahead.Plan(fd.get(), {root}, listing, device_);
    WaitUntilWorkersSettle();  // c is listed by a worker now
    if (test.forget) ahead.Forget(IdentityOf("c"));
    const auto opened = ahead.Opened(c, IdentityOf(test.asked_as));
    const auto taken = ahead.Take(c, IdentityOf(test.asked_as));
    if (!test.given) {
      EXPECT_EQ(opened, nullptr) << test.what;
      EXPECT_EQ(taken, nullptr) << test.what;
      continue;
    }
    ASSERT_NE(opened, nullptr) << test.what;
    struct stat st;
    ASSERT_EQ(fstat(opened->get(), &st), 0);
    EXPECT_EQ((FileIdentity{static_cast<uint64_t>(st.st_dev),
                            static_cast<uint64_t>(st.st_ino)}),
              IdentityOf("c"));
    // Through it, the walk reaches c's own entries; and its listing is the
    // one the worker made.
    EXPECT_EQ(faccessat(opened->get(), "j", F_OK, 0), 0);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(Names(*taken), std::vector<std::string>{"j"});
  }
}

TEST_F(ReadAheadTest, NothingAWorkerListsOffTheDriveIsGiven) {
  // a was listed on the drive, then moved out of the volume before the
  // workers list below it: they reach a1 by handle, and must not give it.
  const std::string root = temp_.path();
  const WalkKey a = ChildKey(root, "a");
  const FileIdentity a1 = IdentityOf("a/a1");
  testing::TempDir outside;
  ReadAhead ahead(2, 1u << 20);
  UniqueFd fd(open(temp_.Path("a").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const auto listing = ListHostDirectory(fd.get(), temp_.Path("a"), device_);
  ASSERT_EQ(rename(temp_.Path("a").c_str(), outside.Path("moved").c_str()), 0);
  ahead.Plan(fd.get(), a, listing, device_);
  WaitUntilWorkersSettle();
  EXPECT_EQ(ahead.Opened(ChildKey(a, "a1"), a1), nullptr);
  EXPECT_EQ(ahead.Take(ChildKey(a, "a1"), a1), nullptr);
}

TEST(DeepReadAheadTest, ADeepListingMadeAheadIsGivenOnlyWhileOnTheDrive) {
  // Past DirectoryChain::kClimbed levels a worker climbs nothing: its
  // listing of the deepest D, made while D was on the drive, is refused
  // once a directory above it was moved out of the volume before the walk
  // took it.
  const size_t levels = DirectoryChain::kClimbed + 1;
  testing::TempDir temp;
  std::string deepest = "vol";
  for (size_t i = 0; i < levels; ++i) deepest += "/D";
  temp.MakeDir(deepest);
  temp.MakeFile(deepest + "/FILE", "x");
  // A second sub-directory beside the deepest D: workers list ahead only
  // where two directories could be listed at once.
  temp.MakeDir(deepest.substr(0, deepest.size() - 2) + "/E");
  temp.MakeDir("outside");
  struct stat st;
  ASSERT_EQ(stat(temp.Path("vol").c_str(), &st), 0);
  const dev_t device = st.st_dev;
  DirectoryChain chain(temp.Path("vol"));
  DirectoryListings listings(2);
  chain.OpenAheadFrom(&listings);
  std::vector<std::string_view> names(levels - 1, "D");
  OpenDirectory parent;
  ASSERT_EQ(chain.Resolve(names, parent, nullptr), DosError::kNone);
  const auto listed = listings.ForWalk(parent.fd, parent.host_path, device,
                                       chain, parent.identity);
  ASSERT_EQ(listed->error, 0);
  ASSERT_TRUE(DirectoryListingsPeer::ReadsAhead(listings));
  chain.ExpectSubdirectories(listed);
  WaitUntilWorkersSettle();  // the deepest D listed ahead
  ASSERT_EQ(rename(temp.Path("vol/D").c_str(), temp.Path("outside/D").c_str()),
            0);
  names.push_back("D");
  OpenDirectory last;
  ASSERT_EQ(chain.Resolve(names, last, nullptr), DosError::kNone);
  const auto taken =
      listings.ForWalk(last.fd, last.host_path, device, chain, last.identity);
  EXPECT_EQ(taken->error, ESTALE);
  EXPECT_TRUE(taken->entries.empty());
}

// Lists for the workers as another machine would: what answer gives.
class ScriptedRemote final : public RemoteLister {
 public:
  explicit ScriptedRemote(
      std::function<std::unique_ptr<HostListing>(const WalkKey&)> answer)
      : answer_(std::move(answer)) {}
  std::unique_ptr<HostListing> List(const WalkKey& key, const FileIdentity&,
                                    dev_t, const std::string&, int) override {
    return answer_(key);
  }
  size_t Capacity() const override { return 1; }

 private:
  const std::function<std::unique_ptr<HostListing>(const WalkKey&)> answer_;
};

TEST_F(ReadAheadTest, AListingFromElsewhereIsTakenOnlyForTheDirectoryOpened) {
  const std::string root = temp_.path();
  const WalkKey c = ChildKey(root, "c");
  // What another machine sends for c: its listing of c, with a name of its
  // own to tell it; or a listing of b, as for a directory that was
  // replaced there.
  const auto listing_of = [&](const std::string& relative) {
    std::string bytes;
    AppendListing(
        *ListHostDirectory(UniqueFd(open(temp_.Path(relative).c_str(),
                                         O_PATH | O_DIRECTORY | O_CLOEXEC))
                               .get(),
                           temp_.Path(relative), device_),
        bytes);
    auto listing = ReadListing(bytes, temp_.Path("c"), {});
    listing->Add("made-elsewhere").attribute = kAttrArchive;
    return listing;
  };
  for (const auto& [sent, taken] :
       {std::pair{"c", std::vector<std::string>{"j", "made-elsewhere"}},
        std::pair{"b", std::vector<std::string>{"j"}}}) {
    SCOPED_TRACE(std::string("sent the listing of ") + sent);
    ScriptedRemote remote([&, sent = std::string(sent)](const WalkKey& key) {
      return key == c ? listing_of(sent) : nullptr;
    });
    ReadAhead ahead(1, 1u << 20, 0, &remote);
    UniqueFd fd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ahead.Plan(fd.get(), {root}, ListHostDirectory(fd.get(), root, device_),
               device_);
    WaitUntilWorkersSettle();  // c is made now
    const auto listing = ahead.Take(c, IdentityOf("c"));
    ASSERT_NE(listing, nullptr) << "c was not made ahead";
    EXPECT_EQ(Names(*listing), taken);
  }
}

TEST_F(ReadAheadTest, WhatAWorkerThrowsReachesTheWalk) {
#if PLENZOR_OWN_OPERATOR_NEW
  // Out of memory in the worker: the walk's next Take throws it, whether
  // the worker failed before the Take or while the Take waited for it.
  on_test_thread = true;
  failed_allocations = 0;
  {
    ReadAhead ahead(1, 1u << 20);
    const std::string root = temp_.path();
    UniqueFd fd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto listing = ListHostDirectory(fd.get(), root, device_);
    fail_off_the_test_thread = true;
    ahead.Plan(fd.get(), {root}, listing, device_);
    while (failed_allocations == 0) std::this_thread::yield();
    fail_off_the_test_thread = false;
    EXPECT_THROW(ahead.Take(ChildKey(root, "a"), IdentityOf("a")),
                 std::bad_alloc);
    // And at every call after: the run ends on it.
    EXPECT_THROW(ahead.Opened(ChildKey(root, "b"), IdentityOf("b")),
                 std::bad_alloc);
  }  // the workers stop and are joined
  on_test_thread = false;
#else
  GTEST_SKIP() << "the sanitizers replace operator new themselves";
#endif
}

// One worker and a listing of the root planned by hand: a, b and c as the
// entries given, with their real identities.
class PlannedByHandTest : public ReadAheadTest {
 protected:
  void PlanRoot(ReadAhead& ahead,
                const std::vector<std::pair<std::string, uint8_t>>& entries) {
    root_fd_ =
        UniqueFd(open(temp_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto listing = std::make_shared<HostListing>();
    listing->host_dir = temp_.path();
    listing->identity = IdentityOf("");
    for (const auto& [name, attribute] : entries) {
      HostEntry& entry = listing->Add(name);
      entry.attribute = attribute;
      entry.identity = IdentityOf(name);
    }
    listing->FindSubDirectories();
    ahead.Plan(root_fd_.get(), {temp_.path()}, listing, device_);
    WaitUntilWorkersSettle();
  }
  WalkKey Key(const std::string& name) const {
    return ChildKey(temp_.path(), name);
  }
  UniqueFd root_fd_;
};

TEST_F(PlannedByHandTest, TheEarliestPlannedDirectoryIsListedFirst) {
  // A one-byte window: the one worker lists one directory and waits. It is
  // the one the walk reaches first.
  ReadAhead ahead(1, 1);
  PlanRoot(
      ahead,
      {{"a", kAttrDirectory}, {"b", kAttrDirectory}, {"c", kAttrDirectory}});
  EXPECT_NE(ahead.Take(Key("a"), IdentityOf("a")), nullptr);
}

TEST_F(PlannedByHandTest, AOneByteWindowHoldsOneListingAhead) {
  // Once a is listed the window is full: nothing more is listed until the
  // walk takes it. The last of the three was never listed.
  ReadAhead ahead(1, 1);
  PlanRoot(
      ahead,
      {{"a", kAttrDirectory}, {"b", kAttrDirectory}, {"c", kAttrDirectory}});
  EXPECT_EQ(ahead.Take(Key("c"), IdentityOf("c")), nullptr);
}

TEST_F(PlannedByHandTest, DirectoriesWithTheSystemBitAreNotListedAhead) {
  // 14h: another file system or a mount root, which the walk never enters.
  ReadAhead ahead(1, 1u << 20);
  PlanRoot(ahead, {{"a", kAttrDirectory | kAttrSystem}, {"b", kAttrDirectory}});
  EXPECT_EQ(ahead.Take(Key("a"), IdentityOf("a")), nullptr);
  EXPECT_NE(ahead.Take(Key("b"), IdentityOf("b")), nullptr);
}

TEST_F(PlannedByHandTest, AWorkerNeverFollowsALinkToTheDirectoryListed) {
  // After the root's listing saw the directory b, b is moved away and a
  // link to it put in its place: the very directory (same device and
  // inode), but reached through a link. No worker lists or opens it.
  ReadAhead ahead(1, 1u << 20);
  const FileIdentity b = IdentityOf("b");
  ASSERT_EQ(rename(temp_.Path("b").c_str(), temp_.Path("moved").c_str()), 0);
  temp_.MakeSymlink("moved", "b");
  root_fd_ =
      UniqueFd(open(temp_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  auto listing = std::make_shared<HostListing>();
  listing->host_dir = temp_.path();
  HostEntry& entry = listing->Add("b");
  entry.attribute = kAttrDirectory;
  entry.identity = b;
  listing->FindSubDirectories();
  ahead.Plan(root_fd_.get(), {temp_.path()}, listing, device_);
  WaitUntilWorkersSettle();
  EXPECT_EQ(ahead.Opened(Key("b"), b), nullptr);
  EXPECT_EQ(ahead.Take(Key("b"), b), nullptr);
}

TEST_F(PlannedByHandTest, AWorkerGivesADirectoryToEnterOnlyWhenItIsSearchable) {
  // Read but not searched (r without x): listed, its entries' statx refused.
  // Deep enough that the worker climbs nothing (a climb out of an
  // unsearchable directory fails, and hides the check).
  const struct {
    const char* name;
    mode_t mode;
    bool with_file;
    bool searchable;
  } cases[] = {
      {"open", 0755, true, true},
      {"open_empty", 0755, false, true},
      {"locked", 0644, true, false},
      {"locked_empty", 0644, false, false},
  };
  for (const auto& c : cases) {
    temp_.MakeDir(c.name);
    if (c.with_file) temp_.MakeFile(std::string(c.name) + "/f", "x");
    ASSERT_EQ(chmod(temp_.Path(c.name).c_str(), c.mode), 0);
  }
  ASSERT_EQ(chmod(temp_.path().c_str(), 0755), 0);
  WalkKey deep{temp_.path()};
  for (size_t i = 0; i < DirectoryChain::kClimbed; ++i)
    deep = ChildKey(deep, "D");
  // Run as a user the permissions apply to: root may search anything.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
          _exit(77);
        // (Its own /proc files again, for WaitUntilWorkersSettle.)
        prctl(PR_SET_DUMPABLE, 1);
        ReadAhead ahead(1, 1u << 20);
        const UniqueFd root(
            open(temp_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        auto listing = std::make_shared<HostListing>();
        listing->host_dir = temp_.path();
        for (const auto& c : cases) {
          HostEntry& entry = listing->Add(c.name);
          entry.attribute = kAttrDirectory;
          entry.identity = IdentityOf(c.name);
        }
        listing->FindSubDirectories();
        ahead.Plan(root.get(), deep, listing, device_);
        WaitUntilWorkersSettle();  // every one listed
        if (::testing::Test::HasFailure()) _exit(2);
        bool all = true;
        for (const auto& c : cases) {
          bool searchable = false;
          const bool given =
              ahead.Opened(ChildKey(deep, c.name), IdentityOf(c.name),
                           &searchable) != nullptr;
          if (given != c.searchable || searchable != c.searchable) {
            std::fprintf(stderr, "%s given: %d, searchable: %d\n", c.name,
                         given, searchable);
            all = false;
          }
        }
        _exit(all ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  for (const auto& c : cases) chmod(temp_.Path(c.name).c_str(), 0755);
}

TEST_F(PlannedByHandTest, EachListingTakenFromAFullWindowLetsTheNextBeMade) {
  // One worker, a one-byte window: after each Take the worker makes the
  // next directory in walk order, and nothing more. Every directory but
  // the root comes to the walk made ahead.
  ReadAhead ahead(1, 1);
  PlanRoot(
      ahead,
      {{"a", kAttrDirectory}, {"b", kAttrDirectory}, {"c", kAttrDirectory}});
  for (const char* relative :
       {"a", "a/a1", "a/a1/a11", "a/a2", "b", "b/b1", "c"}) {
    WalkKey key = temp_.path();
    for (const auto& name : std::filesystem::path(relative)) {
      key = ChildKey(key, name.string());
    }
    const auto taken = ahead.Take(key, IdentityOf(relative));
    EXPECT_NE(taken, nullptr) << relative;
    WaitUntilWorkersSettle();
  }
}

// Directories of 200 files each below "wide", and what a listing of one
// holds but the few hundred bytes of its bookkeeping.
class WideListingsTest : public ReadAheadTest {
 protected:
  size_t MakeWide(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      temp_.MakeDir("wide/" + name);
      for (int f = 0; f < 200; ++f) {
        temp_.MakeFile("wide/" + name + "/f" + std::to_string(1000 + f), "x");
      }
    }
    const std::string first = temp_.Path("wide/" + names.front());
    const UniqueFd fd(open(first.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return ListHostDirectory(fd.get(), first, device_)->Bytes();
  }
  void Plan(ReadAhead& ahead, const std::string& relative) {
    fds_.emplace_back(
        open(temp_.Path(relative).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ahead.Plan(
        fds_.back().get(), Key(relative),
        ListHostDirectory(fds_.back().get(), temp_.Path(relative), device_),
        device_);
    WaitUntilWorkersSettle();
  }
  WalkKey Key(const std::string& relative) const {
    WalkKey key = temp_.path();
    for (const auto& name : std::filesystem::path(relative)) {
      key = ChildKey(key, name.string());
    }
    return key;
  }
  std::shared_ptr<const HostListing> Take(ReadAhead& ahead,
                                          const std::string& relative) {
    return ahead.Take(Key(relative), IdentityOf(relative));
  }
  std::vector<UniqueFd> fds_;
};

TEST_F(WideListingsTest, WorkersHeldBackByAFullWindowGoOnOnceAnEighthIsFree) {
  // A window of 3.7 listings, three quarters of which (2.8) any worker may
  // fill: the one worker makes d0, d1 and d2 and is held back. The walk
  // takes d0, which frees more than an eighth of the window (though less
  // than half): the worker goes on to make d3.
  const size_t bytes = MakeWide({"d0", "d1", "d2", "d3", "d4"});
  ReadAhead ahead(1, bytes * 37 / 10);
  Plan(ahead, "wide");
  ASSERT_NE(Take(ahead, "wide/d0"), nullptr);
  WaitUntilWorkersSettle();
  EXPECT_NE(Take(ahead, "wide/d3"), nullptr);
}

TEST_F(WideListingsTest, AFullWindowStillTakesWhatComesBeforeListingsMade) {
  // b, c and d fill the window but for its last quarter, which e, after
  // them, may not have. The walk then lists a itself (made after "wide"
  // was listed, so planned by hand), whose sub-directories a1 and a2 come
  // before b: they are made in that last quarter, one after the other.
  const size_t bytes = MakeWide({"b", "c", "d", "e"});
  ReadAhead ahead(1, bytes * 35 / 10);
  Plan(ahead, "wide");
  temp_.MakeDir("wide/a/a1");
  temp_.MakeDir("wide/a/a2");
  Plan(ahead, "wide/a");
  EXPECT_NE(Take(ahead, "wide/a/a1"), nullptr);
  EXPECT_NE(Take(ahead, "wide/a/a2"), nullptr);
  EXPECT_NE(Take(ahead, "wide/b"), nullptr);
}

TEST_F(PlannedByHandTest, SlotsTheWalkGoesPastFreeTheWindow) {
  // a and all below it were made (a large window) or a alone (one byte);
  // the walk goes on to b without entering a. What was made of a leaves
  // the window: b's own sub-directory is made ahead once b is planned.
  for (const size_t window : {size_t{1}, size_t{1} << 20}) {
    ReadAhead ahead(1, window);
    PlanRoot(ahead, {{"a", kAttrDirectory}, {"b", kAttrDirectory}});
    std::shared_ptr<const HostListing> b =
        ahead.Take(Key("b"), IdentityOf("b"));
    if (b == nullptr) {  // not made ahead (the one-byte window): the walk's
      const UniqueFd fd(
          open(temp_.Path("b").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      b = ListHostDirectory(fd.get(), temp_.Path("b"), device_);
      ahead.Plan(fd.get(), Key("b"), b, device_);
    }
    WaitUntilWorkersSettle();
    EXPECT_NE(ahead.Take(ChildKey(Key("b"), "b1"), IdentityOf("b/b1")), nullptr)
        << "window " << window;
  }
}

TEST_F(PlannedByHandTest,
       AListingTheWalkIsDoneWithIsLetGoWhileTheWindowIsFull) {
  // The one worker has made b and the one-byte window is full. The walk
  // lists a directory of its own before b (a's contents, at "a"), takes
  // both its sub-directories itself, and goes on to plan another ("a5",
  // b's contents). Nothing is left to make of "a": its listing is let go
  // of, though the worker is still held back.
  ReadAhead ahead(1, 1);
  PlanRoot(ahead, {{"b", kAttrDirectory}});
  WaitUntilWorkersSettle();  // b is made, and the worker held back
  const UniqueFd a_fd(
      open(temp_.Path("a").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const UniqueFd b_fd(
      open(temp_.Path("b").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::weak_ptr<const HostListing> a_listing;
  {
    const auto listing =
        ListHostDirectory(a_fd.get(), temp_.Path("a"), device_);
    a_listing = listing;
    ahead.Plan(a_fd.get(), Key("a"), listing, device_);
  }
  // The worker has looked at a's slots, still planned, and sleeps again:
  // it drops a only once woken by the next plan, after the walk has left
  // a, so that its drop lets go of a's listing last.
  WaitUntilWorkersSettle();
  EXPECT_EQ(ahead.Take(ChildKey(Key("a"), "a1"), IdentityOf("a/a1")), nullptr);
  EXPECT_EQ(ahead.Take(ChildKey(Key("a"), "a2"), IdentityOf("a/a2")), nullptr);
  ahead.Plan(b_fd.get(), Key("a5"),
             ListHostDirectory(b_fd.get(), temp_.Path("b"), device_), device_);
  WaitUntilWorkersSettle();
  EXPECT_TRUE(a_listing.expired());
}

TEST_F(PlannedByHandTest, TheWalkWaitsForTheListingAWorkerIsMaking) {
#if PLENZOR_OWN_OPERATOR_NEW
  // The one worker is held in the middle of making a. The walk's Take of a
  // waits for it; the worker then finishes (the walk gets its listing) or
  // fails (the walk gets what it threw). A slot passed while being made is
  // the walk's to list, and the worker's listing of it is dropped.
  struct Case {
    const char* taken;
    Hold then;
    const char* listed;  // names the Take gives; nullptr: none, or thrown
    bool throws;
  };
  for (const Case& test :
       {Case{"a", kGoOn, "a1 a2 f", false}, Case{"a", kFail, nullptr, true},
        Case{"b", kGoOn, nullptr, false}}) {
    on_test_thread = true;
    held = 0;
    hold = kHold;
    {
      ReadAhead ahead(1, 1u << 20);
      root_fd_ = UniqueFd(
          open(temp_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      auto listing = ListHostDirectory(root_fd_.get(), temp_.path(), device_);
      ahead.Plan(root_fd_.get(), {temp_.path()}, listing, device_);
      for (int round = 0; held == 0 && round < 30'000; ++round) usleep(1000);
      ASSERT_EQ(held, 1) << "the worker never started a";
      // The worker is let go once the walk's thread is asleep in a futex
      // wait (for a: its one wait, for the worker making it), or once the
      // Take has returned: for a without waiting (a fault); for b, which
      // the walk does not wait for, so that the worker cannot have gone on
      // to b before it.
      const bool waits = std::string(test.taken) == "a";
      const std::filesystem::path walk_task =
          "/proc/self/task/" + std::to_string(gettid());
      std::atomic<bool> returned{false};
      bool walk_slept = false;
      std::thread letting_go([&] {
        on_test_thread = true;
        while (!returned &&
               !(walk_slept = AsleepSwitches(walk_task).has_value())) {
          std::this_thread::yield();
        }
        hold = test.then;
      });
      std::shared_ptr<const HostListing> taken;
      bool threw = false;
      try {
        taken = ahead.Take(Key(test.taken), IdentityOf(test.taken));
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      returned = true;
      letting_go.join();
      if (!waits) {
        EXPECT_FALSE(walk_slept) << "the walk waited for a slot it went past";
      }
      EXPECT_EQ(threw, test.throws) << test.taken;
      if (test.listed == nullptr) {
        EXPECT_EQ(taken, nullptr) << test.taken;
      } else if (taken == nullptr) {
        ADD_FAILURE() << test.taken << " was not the worker's";
      } else {
        std::string names;
        for (const std::string& name : Names(*taken)) {
          names += (names.empty() ? "" : " ") + name;
        }
        EXPECT_EQ(names, test.listed);
      }
      if (!test.throws) WaitUntilWorkersSettle();
    }
    hold = kNoHold;
    on_test_thread = false;
  }
#else
  GTEST_SKIP() << "the sanitizers replace operator new themselves";
#endif
}

}  // namespace
}  // namespace plenzor::platform
