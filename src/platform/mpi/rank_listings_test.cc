// Rank 0's side of the listings the other ranks make, and the real listing
// service on the other rank. The tests that talk run on two ranks (ctest
// starts the executable under mpirun -np 2); started alone they have no
// other rank and are skipped.
#include "platform/mpi/rank_listings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "platform/listings/keyed_directories.h"
#include "platform/listings/listing_wire.h"
#include "platform/mpi/listing_service.h"
#include "testing/host_listing.h"
#include "testing/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLENZOR_OWN_OPERATOR_NEW 0  // the sanitizers bring their own
#else
#define PLENZOR_OWN_OPERATOR_NEW 1
#endif

#if PLENZOR_OWN_OPERATOR_NEW
// An allocation of exactly this many bytes, on any thread, is refused: out
// of memory where a message of a size the test chose is taken.
namespace {
std::atomic<size_t> refused_size{0};
}  // namespace

void* operator new(std::size_t size) {
  if (size != 0 && size == refused_size.load(std::memory_order_relaxed)) {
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

TEST(RankListingsChoiceTest, TheParentsRankWhileItHasRoomElseTheLeastLoaded) {
  struct Case {
    std::vector<size_t> open;
    std::vector<bool> trusted;
    int parent;
    int chosen;
  };
  // Rank 0 and three ranks of 4 listers each.
  const std::vector<size_t> listers = {0, 4, 4, 4};
  const std::vector<bool> all = {true, true, true, true};
  for (const Case& c : std::vector<Case>{
           {{0, 3, 1, 2}, all, 0, 2},  // the fewest open
           {{0, 0, 0, 0}, all, 0, 1},  // the first of equals
           {{0, 2, 1, 1}, all, 0, 2},  // the first of the fewest
           {{0, 3, 1, 2}, all, 3, 3},  // the parent's, with room
           {{0, 3, 1, 4}, all, 3, 2},  // the parent's is full
           {{0, 4, 4, 4}, all, 1, 0},  // none has room
           {{0, 3, 1, 2}, {true, true, false, true}, 0, 3},  // 2 not trusted
           {{0, 0, 1, 2}, {true, false, true, true}, 1, 2},  // nor the parent
       }) {
    EXPECT_EQ(ChooseRank(c.open, listers, c.trusted, c.parent), c.chosen)
        << c.open[1] << c.open[2] << c.open[3] << " parent " << c.parent;
  }
}

// The job every test of the executable shares (MPI starts once a process).
MpiJob* Job() {
  static const std::unique_ptr<MpiJob> job = [] {
    int argc = 0;
    char** argv = nullptr;
    std::unique_ptr<MpiJob> started;
    const Checked<void> fit = MpiJob::Start(argc, argv, started);
    EXPECT_EQ(fit.why(), "");
    return started;
  }();
  return job.get();
}

// A request's ID, inode and key, as rank 0 sends it.
struct Asked {
  uint64_t id = 0;
  uint64_t inode = 0;
  WalkKey key;
};

class RankListingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    job_ = Job();
    ASSERT_NE(job_, nullptr);
    if (job_->size() != 2) {
      GTEST_SKIP() << "needs two ranks: mpirun -np 2 (ctest runs it so)";
    }
  }
  // A test that failed on one rank may leave the other waiting for it:
  // the job ends there, failed.
  void TearDown() override {
    if (job_ != nullptr && job_->size() == 2 && HasFailure()) {
      MPI_Abort(job_->comm(), 1);
    }
  }

  // Rank 1, by hand: the next request.
  Asked TakeRequest() {
    MPI_Status status;
    EXPECT_EQ(MPI_Probe(0, kTagRequest, job_->comm(), &status), MPI_SUCCESS);
    int size = 0;
    MPI_Get_count(&status, MPI_BYTE, &size);
    std::string bytes(static_cast<size_t>(size), '\0');
    MPI_Recv(bytes.data(), size, MPI_BYTE, 0, kTagRequest, job_->comm(),
             MPI_STATUS_IGNORE);
    Asked asked;
    std::string_view in = bytes;
    EXPECT_TRUE(TakeValue(in, asked.id) && TakeValue(in, asked.inode));
    asked.key = WalkKey(in);
    return asked;
  }
  void Send(int tag, const std::string& bytes) {
    MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, 0, tag,
             job_->comm());
  }
  // The answer the listing service gives: the ID, listed, the device.
  static std::string Answer(const Asked& asked, const HostListing* listing,
                            uint64_t device) {
    std::string answer;
    AppendValue(answer, asked.id);
    AppendValue(answer, static_cast<uint8_t>(listing != nullptr));
    AppendValue(answer, device);
    if (listing != nullptr) AppendListing(*listing, answer);
    return answer;
  }
  // Rank 1, by hand: the tag of rank 0's next message, taken.
  int NextTag() {
    MPI_Status status;
    EXPECT_EQ(MPI_Probe(0, MPI_ANY_TAG, job_->comm(), &status), MPI_SUCCESS);
    int size = 0;
    MPI_Get_count(&status, MPI_BYTE, &size);
    std::string bytes(static_cast<size_t>(size), '\0');
    MPI_Recv(bytes.data(), size, MPI_BYTE, 0, status.MPI_TAG, job_->comm(),
             MPI_STATUS_IGNORE);
    return status.MPI_TAG;
  }
  // Rank 0: the other rank is told the run is over, when the ranks were
  // not (a rank failed: the job would be aborted).
  void SayDone() { MPI_Send(nullptr, 0, MPI_BYTE, 1, kTagDone, job_->comm()); }

  // A wait for a rank that would never end fails the test instead.
  static std::function<void()> FailAfterAMinute() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::minutes(1);
    return [deadline] {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("still waiting for the other rank");
      }
    };
  }

  // The test's two ranks run on this machine (ctest starts them so).
  static std::string Rank1() {
    char host[MPI_MAX_PROCESSOR_NAME] = {};
    int length = 0;
    MPI_Get_processor_name(host, &length);
    return "rank 1 on host " + std::string(host, static_cast<size_t>(length));
  }

  MpiJob* job_ = nullptr;
};

// The key of root/block/name, its name's last byte changed until its
// directory is not one listed here to be compared.
WalkKey Unsampled(const std::string& root, std::string name) {
  for (char last = 'a';; ++last) {
    name.back() = last;
    const WalkKey key = ChildKey(ChildKey(root, "block"), name);
    if (!Sampled(key)) return key;
  }
}

TEST_F(RankListingsTest, ARankThatFailsEndsTheRequestsWithItsRankHostAndWhy) {
  if (job_->rank() == 1) {
    // The other rank takes the first request and says it cannot go on;
    // then it waits for rank 0 to end the test.
    TakeRequest();
    Send(kTagFailed, "failed: out of memory");
    EXPECT_EQ(NextTag(), kTagDone);
    return;
  }
  const std::string expected = Rank1() + ": failed: out of memory";
  {
    RankListings ranks(*job_, FailAfterAMinute(), std::chrono::seconds(30));
    EXPECT_EQ(ranks.Capacity(), job_->ListersOf(1));
    // The request waiting for the failed rank ends with its failure, and
    // so does every request after it, at once.
    for (int request = 0; request < 2; ++request) {
      try {
        ranks.List(Unsampled("/volume", "dir"), {1, 2}, 1, "/volume/dir", -1);
        ADD_FAILURE() << "no failure for request " << request;
      } catch (const ListerFailed& failed) {
        EXPECT_EQ(failed.what(), expected);
      }
    }
  }
  SayDone();
}

TEST_F(RankListingsTest,
       ARankThatHoldsARequestAndSaysNothingFailsAfterTheBound) {
  if (job_->rank() == 1) {
    TakeRequest();  // and never a word about it
    EXPECT_EQ(NextTag(), kTagDone);
    return;
  }
  {
    RankListings ranks(*job_, FailAfterAMinute(),
                       std::chrono::milliseconds(300));
    for (int request = 0; request < 2; ++request) {
      try {
        ranks.List(Unsampled("/volume", "dir"), {1, 2}, 1, "/volume/dir", -1);
        ADD_FAILURE() << "no failure for request " << request;
      } catch (const ListerFailed& failed) {
        EXPECT_EQ(failed.what(), Rank1() +
                                     ": sent nothing for 300 ms while it had "
                                     "1 listing to make");
      }
    }
  }
  SayDone();
}

TEST_F(RankListingsTest, ARankThatSaysItIsStillListingIsWaitedForPastTheBound) {
  testing::TempDir dir;
  dir.MakeFile("a");
  if (job_->rank() == 1) {
    const Asked asked = TakeRequest();
    // Three times the bound, saying it is still there every 20 ms.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
      Send(kTagAlive, "");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto listing = testing::ListHostPath(dir.path(), 5);
    Send(kTagReply, Answer(asked, listing.get(), 5));
    EXPECT_EQ(NextTag(), kTagDone);
    return;
  }
  RankListings ranks(*job_, FailAfterAMinute(), std::chrono::seconds(1));
  const auto listing =
      ranks.List(Unsampled("/volume", "dir"), {1, 2}, 5, "/volume/dir", -1);
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(testing::HostNames(*listing), std::vector<std::string>{"a"});
}  // every request answered: the other rank is told the run is over

TEST_F(RankListingsTest, TheServicesListingComesWithThisMachinesDeviceNumbers) {
  testing::TempDir dir;
  if (job_->rank() == 1) {
    EXPECT_EQ(ServeListings(*job_), 0);
    return;
  }
  dir.MakeDir("block/sub/dir");
  dir.MakeFile("block/sub/file", "12345");
  const WalkKey key = ChildKey(ChildKey(dir.path(), "block"), "sub");
  ASSERT_FALSE(Sampled(key));
  // Here the volume's device is numbered otherwise than on the other rank.
  const dev_t real = testing::DeviceOf(dir.path());
  const dev_t here = real + 7;
  struct stat st;
  ASSERT_EQ(::stat(dir.Path("block/sub").c_str(), &st), 0);
  RankListings ranks(*job_, FailAfterAMinute(), std::chrono::seconds(30));
  const auto listing =
      ranks.List(key, {here, st.st_ino}, here, dir.Path("block/sub"), -1);
  ASSERT_NE(listing, nullptr);
  const FileIdentity expected{static_cast<uint64_t>(here), st.st_ino};
  EXPECT_EQ(listing->identity, expected);
  ASSERT_EQ(testing::HostNames(*listing),
            (std::vector<std::string>{"dir", "file"}));
  for (const HostEntry& entry : listing->entries) {
    EXPECT_EQ(entry.identity.device, here) << entry.host_name();
  }
}  // the other rank is told the run is over: its service ends

#if PLENZOR_OWN_OPERATOR_NEW
TEST_F(RankListingsTest,
       TheServicesOwnFailuresReachRankZeroWithRankHostAndWhy) {
  // A request for a key of this many bytes: its lister copies the key
  // (kKey + 1 bytes), the rank's own thread takes the whole request (the
  // ID and inode, 16 bytes, before the key) as a string.
  constexpr size_t kKey = 5000;
  for (const size_t refused : {kKey + 1, 16 + kKey + 1}) {
    SCOPED_TRACE(refused == kKey + 1 ? "a lister" : "the rank's own thread");
    if (job_->rank() == 1) {
      refused_size = refused;
      EXPECT_EQ(ServeListings(*job_), 1);
      refused_size = 0;
      // A request its own thread could not take is taken now, and rank 0
      // told: its send is over.
      int waiting = 0;
      MPI_Iprobe(0, kTagRequest, job_->comm(), &waiting, MPI_STATUS_IGNORE);
      if (waiting) TakeRequest();
      Send(kTagReply, "");
      continue;
    }
    RankListings ranks(*job_, FailAfterAMinute(), std::chrono::seconds(30));
    const WalkKey key = Unsampled("/nowhere", std::string(kKey - 15, 'n'));
    ASSERT_EQ(key.size(), kKey);
    try {
      ranks.List(key, {1, 2}, 1, "/nowhere/x", -1);
      ADD_FAILURE() << "no failure";
    } catch (const ListerFailed& failed) {
      EXPECT_EQ(failed.what(), Rank1() + ": failed: std::bad_alloc");
    }
    // (The talker says nothing more once a rank failed.)
    SayDone();
    MPI_Recv(nullptr, 0, MPI_BYTE, 1, kTagReply, job_->comm(),
             MPI_STATUS_IGNORE);
  }
}

TEST_F(RankListingsTest, WhatTheTalkerThrowsReachesTheRequestAlreadySent) {
  // The answer rank 0's talker cannot take: a string of this many bytes.
  constexpr size_t kAnswer = 77777;
  if (job_->rank() == 1) {
    const Asked asked = TakeRequest();
    std::string answer = Answer(asked, nullptr, 1);
    answer.resize(kAnswer, 'z');
    Send(kTagReply, answer);
    EXPECT_EQ(NextTag(), kTagDone);
    return;
  }
  refused_size = kAnswer + 1;
  {
    RankListings ranks(*job_, FailAfterAMinute(), std::chrono::seconds(30));
    EXPECT_THROW(
        ranks.List(Unsampled("/volume", "dir"), {1, 2}, 1, "/volume/dir", -1),
        std::bad_alloc);
    refused_size = 0;
    // And every request after it.
    EXPECT_THROW(
        ranks.List(Unsampled("/volume", "dir"), {1, 2}, 1, "/volume/dir", -1),
        std::bad_alloc);
  }
  // The answer it could not take, taken now.
  std::string answer(kAnswer, '\0');
  MPI_Recv(answer.data(), static_cast<int>(kAnswer), MPI_BYTE, 1, kTagReply,
           job_->comm(), MPI_STATUS_IGNORE);
  SayDone();
}
#endif

TEST_F(RankListingsTest, ARankWhoseListingDiffersIsNoLongerAsked) {
  testing::TempDir dir;
  if (job_->rank() == 1) {
    // Two block directories asked for: the first listed as it is, the
    // second with a file's size changed.
    KeyedDirectories directories;
    for (int request = 0; request < 2; ++request) {
      const Asked asked = TakeRequest();
      uint64_t device = 0;
      const auto listed = directories.List(asked.key, asked.inode, 1, device);
      ASSERT_NE(listed, nullptr);
      std::string bytes;
      AppendListing(*listed, bytes);
      auto listing = ReadListing(bytes, "", {});
      if (request == 1) listing->entries[0].size += 1;
      Send(kTagReply, Answer(asked, listing.get(), device));
    }
    // Nothing more is asked of it.
    EXPECT_EQ(NextTag(), kTagDone);
    return;
  }
  dir.MakeDir("honest");
  dir.MakeDir("lied/sub");
  for (const char* block : {"honest", "lied"}) {
    dir.MakeFile(std::string(block) + "/file", "12345");
  }
  const dev_t device = testing::DeviceOf(dir.path());
  const auto ask = [&](RankListings& ranks, const std::string& relative,
                       const WalkKey& key) {
    const UniqueFd fd(
        ::open(dir.Path(relative).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    EXPECT_EQ(::fstat(fd.get(), &st), 0);
    return ranks.List(key, {device, st.st_ino}, device, dir.Path(relative),
                      fd.get());
  };
  RankListings ranks(*job_, FailAfterAMinute(), std::chrono::seconds(30));
  for (const char* block : {"honest", "lied"}) {
    SCOPED_TRACE(block);
    const WalkKey key = ChildKey(dir.path(), block);
    ASSERT_TRUE(Sampled(key));  // a block's own directory
    const auto listing = ask(ranks, block, key);
    ASSERT_NE(listing, nullptr);
    // This machine's listing either way.
    EXPECT_TRUE(
        SameListing(*listing, *testing::ListHostPath(dir.Path(block), device)));
  }
  EXPECT_EQ(ranks.Distrusted(),
            std::vector<std::string>{
                Rank1() + ": its listing of " + dir.Path("lied") +
                " was not this machine's; rank 0 listed its share from then "
                "on"});
  // The next directory is not asked of it.
  EXPECT_EQ(ask(ranks, "lied/sub", Unsampled(dir.path(), "sub")), nullptr);
}

}  // namespace
}  // namespace plenzor::platform
