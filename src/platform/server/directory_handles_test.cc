#include "platform/server/directory_handles.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/listings/directory_listings.h"
#include "testing/host_listing.h"
#include "testing/temp_dir.h"

namespace plenzor::platform {
namespace {

class DirectoryHandlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.MakeDir("sys/A/B/C");
    temp_.MakeSymlink(temp_.path(), "sys/A/out");
    const std::string volumes = "SYS=" + temp_.Path("sys");
    auto parsed =
        DriveMap::Parse(volumes.c_str(), "F=SYS:;G=SYS:A", temp_.path());
    ASSERT_TRUE(parsed) << parsed.why();
    map_ = std::move(*parsed);
    handles_ = std::make_unique<DirectoryHandles>(*map_);
  }
  std::string Reached(uint8_t handle, const std::string& path,
                      CompletionCode expected = CompletionCode::kSuccess) {
    ServerDirectory target;
    EXPECT_EQ(handles_->Resolve(handle, path, true, target), expected) << path;
    return target.directory.host_path;
  }

  testing::TempDir temp_;
  std::optional<DriveMap> map_;
  std::unique_ptr<DirectoryHandles> handles_;
};

TEST_F(DirectoryHandlesTest, DriveHandlesAndVolumePaths) {
  EXPECT_EQ(Reached(6, "A/B/*"), temp_.Path("sys/A/B"));
  EXPECT_EQ(Reached(7, "B/*"), temp_.Path("sys/A/B"));
  EXPECT_EQ(Reached(7, "../../*"), temp_.Path("sys/A"));  // never above G:
  // Handle 0 stands for nothing, but a path with a volume does not use it.
  EXPECT_EQ(Reached(0, "SYS:A/B/C/*"), temp_.Path("sys/A/B/C"));
  // Handle 9 is drive I, which the map lacks.
  Reached(9, "A/*", CompletionCode::kBadDirectoryHandle);
  Reached(6, "A/out/*", CompletionCode::kInvalidPath);  // a link is no way
  // The volume in the path is looked up even though handle 6 is good.
  Reached(6, "NONE:A/*", CompletionCode::kVolumeDoesNotExist);
}

TEST_F(DirectoryHandlesTest, TemporaryHandlesStandForTheirDirectory) {
  uint8_t first = 0;
  ASSERT_EQ(handles_->AllocateTemporary(6, "A/B", first),
            CompletionCode::kSuccess);
  EXPECT_EQ(first, DirectoryHandles::kFirstTemporary);
  EXPECT_EQ(Reached(first, "C/*"), temp_.Path("sys/A/B/C"));
  EXPECT_EQ(Reached(first, "*"), temp_.Path("sys/A/B"));
  EXPECT_EQ(Reached(first, "../*"), temp_.Path("sys/A/B"));  // its top
  // One made from another.
  uint8_t second = 0;
  // The second handle has its own base, so it outlasts the first one, given back below.
  ASSERT_EQ(handles_->AllocateTemporary(first, "C", second),
            CompletionCode::kSuccess);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(Reached(second, "*"), temp_.Path("sys/A/B/C"));
  // The directory stays the one reached, whatever becomes of its path.
  ASSERT_EQ(
      rename(temp_.Path("sys/A/B").c_str(), temp_.Path("sys/A/moved").c_str()),
      0);
  ServerDirectory target;
  EXPECT_EQ(handles_->Resolve(first, "C/*", true, target),
            CompletionCode::kSuccess);
  // Compares identities, not paths, because the directory no longer has the name it was reached
  // by.
  EXPECT_EQ(target.directory.identity,
            testing::ListHostPath(temp_.Path("sys/A/moved/C"), 0)->identity);

  EXPECT_EQ(handles_->Deallocate(first), CompletionCode::kSuccess);
  Reached(first, "*", CompletionCode::kBadDirectoryHandle);
  EXPECT_EQ(handles_->Deallocate(first), CompletionCode::kBadDirectoryHandle);
  EXPECT_EQ(handles_->Deallocate(6), CompletionCode::kBadDirectoryHandle);
  uint8_t again = 0;
  // The second handle still holds 28, so getting 27 here shows that the gap is filled before
  // higher numbers are used.
  ASSERT_EQ(handles_->AllocateTemporary(6, "A", again),
            CompletionCode::kSuccess);
  EXPECT_EQ(again, first);  // the lowest free number
}

// The walk takes a temporary handle for the directory it is in: the
// walk's own descriptor of it stands for it; any other path is reached from
// the source handle. Either way the handle is the directory its path names.
TEST_F(DirectoryHandlesTest, AHandleOfTheWalksDirectoryIsThatDirectory) {
  struct NothingAhead : OpenedAhead {
    std::shared_ptr<const UniqueFd> Opened(const WalkKey&, const FileIdentity&,
                                           bool& searchable) override {
      searchable = false;
      return nullptr;
    }
  } nothing_ahead;
  DirectoryChain walk(temp_.Path("sys"));
  walk.OpenAheadFrom(&nothing_ahead);  // a walk's chain
  OpenDirectory in;
  ASSERT_EQ(walk.Resolve({"A", "B"}, in, nullptr), DosError::kNone);
  for (const std::string path : {"A/B", "A", "A/B/C", "B", "A/B/.."}) {
    SCOPED_TRACE(path);
    const std::string expected =
        temp_.Path(path == "A/B/.." ? "sys/A" : "sys/" + path);
    uint8_t handle = 0;
    if (path == "B") {
      // No B at the root: the walk's A/B is no answer for it.
      EXPECT_EQ(handles_->AllocateTemporary(6, path, handle),
                CompletionCode::kInvalidPath);
      continue;
    }
    ASSERT_EQ(handles_->AllocateTemporary(6, path, handle),
              CompletionCode::kSuccess);
    ServerDirectory target;
    ASSERT_EQ(handles_->Resolve(handle, "*", true, target),
              CompletionCode::kSuccess);
    EXPECT_EQ(target.directory.host_path, expected);
    EXPECT_EQ(target.directory.identity,
              testing::ListHostPath(expected, 0)->identity);
    EXPECT_EQ(handles_->Deallocate(handle), CompletionCode::kSuccess);
  }

  // A walk rooted at a link (a drive's path as its administrator gave it)
  // is no way below the volume's root, where no link is followed.
  temp_.MakeSymlink(temp_.Path("sys/A"), "sys/L");
  DirectoryChain through_link(temp_.Path("sys/L"));
  through_link.OpenAheadFrom(&nothing_ahead);
  ASSERT_EQ(through_link.Resolve({"B"}, in, nullptr), DosError::kNone);
  uint8_t handle = 0;
  EXPECT_EQ(handles_->AllocateTemporary(6, "L/B", handle),
            CompletionCode::kInvalidPath);
}

// A deep walk takes each handle from the one before; the older handles let
// go of the levels below their roots, and reach them again from the root
// they hold, never through its path.
TEST_F(DirectoryHandlesTest, AnOlderHandleReachesItsLevelsAgainFromItsRoot) {
  temp_.MakeDir("sys/A/B/C/D");
  temp_.MakeDir("decoy/B/C/D");
  uint8_t top = 0;
  uint8_t middle = 0;
  uint8_t newest = 0;
  ASSERT_EQ(handles_->AllocateTemporary(6, "A", top), CompletionCode::kSuccess);
  ASSERT_EQ(handles_->AllocateTemporary(top, "B", middle),
            CompletionCode::kSuccess);
  ASSERT_EQ(handles_->AllocateTemporary(middle, "C", newest),
            CompletionCode::kSuccess);
  ASSERT_EQ(rename(temp_.Path("sys/A").c_str(), temp_.Path("sys/gone").c_str()),
            0);
  temp_.MakeSymlink(temp_.Path("decoy"), "sys/A");

  const auto identity_of = [&](uint8_t handle, const std::string& path) {
    ServerDirectory target;
    EXPECT_EQ(handles_->Resolve(handle, path, true, target),
              CompletionCode::kSuccess)
        << path;
    return target.directory.identity;
  };
  const auto identity_at = [&](const std::string& path) {
    return testing::ListHostPath(temp_.Path(path), 0)->identity;
  };
  EXPECT_EQ(identity_of(top, "B/C/D/*"), identity_at("sys/gone/B/C/D"));
  EXPECT_EQ(identity_of(middle, "C/D/*"), identity_at("sys/gone/B/C/D"));
  EXPECT_EQ(identity_of(newest, "D/*"), identity_at("sys/gone/B/C/D"));
  // Given back out of turn, the others still stand for their directories.
  ASSERT_EQ(handles_->Deallocate(middle), CompletionCode::kSuccess);
  uint8_t deepest = 0;
  ASSERT_EQ(handles_->AllocateTemporary(newest, "D", deepest),
            CompletionCode::kSuccess);
  EXPECT_EQ(identity_of(deepest, "*"), identity_at("sys/gone/B/C/D"));
  EXPECT_EQ(identity_of(top, "B/*"), identity_at("sys/gone/B"));
  EXPECT_EQ(identity_of(newest, "*"), identity_at("sys/gone/B/C"));
}

TEST_F(DirectoryHandlesTest, AllocationNeedsADirectoryAndAFreeHandle) {
  uint8_t handle = 0;
  EXPECT_EQ(handles_->AllocateTemporary(6, "A/NONE", handle),
            CompletionCode::kInvalidPath);
  EXPECT_EQ(handles_->AllocateTemporary(6, "A/out", handle),
            CompletionCode::kInvalidPath);
  // 40 is in the temporary range but was not allocated, so it fails as a source.
  EXPECT_EQ(handles_->AllocateTemporary(40, "A", handle),
            CompletionCode::kBadDirectoryHandle);
  int taken = 0;
  while (handles_->AllocateTemporary(6, "A", handle) ==
         CompletionCode::kSuccess) {
    ++taken;
  }
  // Numbers 27 to 255 make 229 handles. Reaching the full count also shows that the failed calls
  // above used none up.
  EXPECT_EQ(taken, 256 - DirectoryHandles::kFirstTemporary);
  EXPECT_EQ(handles_->AllocateTemporary(6, "A", handle),
            CompletionCode::kDirectoryHandleTableFull);
}

// HostPathOf keeps what it took apart last; each answer in a sequence must
// be the one a DirectoryHandles that never saw a path gives.
TEST_F(DirectoryHandlesTest, HostPathOfASequenceIsAsIfEachCameFirst) {
  uint8_t temporary = 0;
  ASSERT_EQ(handles_->AllocateTemporary(6, "A/B", temporary),
            CompletionCode::kSuccess);
  const struct {
    uint8_t handle;
    const char* path;
    const char* host;  // below sys; nullptr when no host path is given
  } steps[] = {
      {6, "A/B/C/*", "A/B/C"},
      {6, "A/BXY/C/*", "A/BXY/C"},  // shares more than a whole name
      {6, "A/B/C/*", "A/B/C"},
      {6, "A/B/*", "A/B"},    // back up
      {6, "A/BC/*", "A/BC"},  // a name that begins as the last one did
      {6, "A/B/*", "A/B"},
      {6, "A\\B\\C\\*.*", "A/B/C"},
      {6, "A/./B/*", "A/B"},
      {6, "A/B/../C/*", "A/C"},
      {6, "A//B/*", "A/B"},
      {6, "A/B/.", "A"},  // "." is no pattern: B is
      {7, "B/*", "A/B"},  // G: starts at A
      {0, "SYS:A/B/*", "A/B"},
      {6, "A/x%0Ay/C/*", "A/x\ny/C"},
      {6, "A/x%0Ay/*", "A/x\ny"},
      {6, "A/%2E%2E/*", nullptr},  // decodes to ".."
      {6, "A/B/C/*", "A/B/C"},
      {6, "*", ""},
      {temporary, "C/*", "A/B/C"},
      {6, "NONE:A/*", nullptr},
      {6, "A/B/C/*", "A/B/C"},
  };
  for (const auto& step : steps) {
    ServerDirectory target;
    const std::string* given_path =
        handles_->HostPathOf(step.handle, step.path, target);
    const bool given = given_path != nullptr;
    DirectoryHandles fresh(*map_);
    if (step.handle == temporary) {
      uint8_t same = 0;
      ASSERT_EQ(fresh.AllocateTemporary(6, "A/B", same),
                CompletionCode::kSuccess);
    }
    ServerDirectory alone;
    const std::string* alone_path =
        fresh.HostPathOf(step.handle, step.path, alone);
    EXPECT_EQ(given, alone_path != nullptr) << step.path;
    ASSERT_EQ(given, step.host != nullptr) << step.path;
    if (!given) continue;
    const std::string host = std::string(step.host).empty()
                                 ? temp_.Path("sys")
                                 : temp_.Path("sys/" + std::string(step.host));
    EXPECT_EQ(*given_path, host) << step.path;
    EXPECT_EQ(*alone_path, host) << step.path;
    EXPECT_EQ(target.pattern, alone.pattern) << step.path;
    EXPECT_EQ(target.volume, alone.volume) << step.path;
  }
  // A handle given back and taken again stands for its new directory.
  ServerDirectory target;
  ASSERT_NE(handles_->HostPathOf(temporary, "C/*", target), nullptr);
  ASSERT_EQ(handles_->Deallocate(temporary), CompletionCode::kSuccess);
  uint8_t again = 0;
  ASSERT_EQ(handles_->AllocateTemporary(6, "A", again),
            CompletionCode::kSuccess);
  const std::string* again_path = handles_->HostPathOf(again, "C/*", target);
  ASSERT_NE(again_path, nullptr);
  EXPECT_EQ(*again_path, temp_.Path("sys/A/C"));
}

TEST_F(DirectoryHandlesTest, AHandleOnTheWalksDirectoryTellsItsPlaceThere) {
  DirectoryListings listings;
  DirectoryChain walk(temp_.Path("sys"));
  walk.OpenAheadFrom(&listings);
  OpenDirectory directory;
  ASSERT_EQ(walk.Resolve({"A", "B"}, directory, nullptr), DosError::kNone);
  const ChainPlace held = walk.PlaceOfLast();
  uint8_t on_walk = 0;
  ASSERT_EQ(handles_->AllocateTemporary(6, "A/B", on_walk),
            CompletionCode::kSuccess);
  uint8_t off_walk = 0;
  ASSERT_EQ(handles_->AllocateTemporary(6, "A", off_walk),
            CompletionCode::kSuccess);
  const struct {
    uint8_t handle;
    const char* path;
    bool on_the_walk;
  } cases[] = {
      {on_walk, "C/*", true},
      {on_walk, "*", true},
      {6, "A/B/C/*", false},
      {off_walk, "B/C/*", false},
      // Paths taken apart whole, one right after another handle's.
      {on_walk, "C/.", true},
      {on_walk, "./C/*", true},
      {on_walk, "C/*", true},
  };

  for (const auto& c : cases) {
    ServerDirectory target;
    ASSERT_NE(handles_->HostPathOf(c.handle, c.path, target), nullptr)
        << c.path;
    size_t size = 0;
    const ChainPlace place = handles_->WalkPlaceOfLast(size);
    EXPECT_EQ(place, c.on_the_walk ? held : ChainPlace{}) << c.path;
    if (c.on_the_walk) {
      EXPECT_EQ(size, temp_.Path("sys/A/B").size()) << c.path;
    }
  }
}

}  // namespace
}  // namespace plenzor::platform
