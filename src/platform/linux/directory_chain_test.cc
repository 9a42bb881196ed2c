#include "platform/linux/directory_chain.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "testing/platform_peers.h"
#include "testing/temp_dir.h"

namespace plenzor::platform {
namespace {

TEST(ResolveHostNameTest, ExactFirstThenFirstCaseInsensitiveInByteOrder) {
  testing::TempDir temp;
  // Made before REPORT, which must still win for "report": creation order does not decide.
  temp.MakeFile("Report");
  temp.MakeFile("REPORT");
  temp.MakeFile("rePort");
  temp.MakeDir("Users");
  temp.MakeFile("a\nb");

  const struct {
    std::string dos;
    bool found;
    std::string host;
  } cases[] = {
      {"rePort", true, "rePort"},  // exact wins over earlier ones
      {"report", true, "REPORT"},  // "REPORT" < "Report" < "rePort"
      {"USERS", true, "Users"},      {"users", true, "Users"},
      {"a%0Ab", true, "a\nb"},       {"A%0aB", true, "a\nb"},
      {"missing", false, "missing"}, {"new%3Aname", false, "new:name"},
  };
  for (const auto& c : cases) {
    std::string host;
    EXPECT_EQ(ResolveHostName(temp.path(), c.dos, host), c.found) << c.dos;
    // The host name is checked on a miss too: it is then the unescaped request, so "new%3Aname"
    // gives "new:name".
    EXPECT_EQ(host, c.host) << c.dos;
  }
}

TEST(ResolveHostNameTest, MissingDirectoryFindsNothing) {
  testing::TempDir temp;
  std::string host;
  EXPECT_FALSE(ResolveHostName(temp.Path("none"), "x", host));
  // Even with no directory to search, the output is set to the requested name.
  EXPECT_EQ(host, "x");
}

TEST(JoinHostPathTest, OneSlashBetween) {
  EXPECT_EQ(JoinHostPath("/", "etc"), "/etc");
  EXPECT_EQ(JoinHostPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinHostPath("/a/", "b"), "/a/b");
  // An empty name adds no trailing slash.
  EXPECT_EQ(JoinHostPath("/a", ""), "/a");
}

// Deeper than the descriptors the chain keeps, so that its shallow steps
// are opened again by name when the walk goes back up to them.
TEST(DirectoryChainTest, ALookAlikeOfAShallowDirectoryIsNeverReopened) {
  testing::TempDir temp;
  const size_t depth = DirectoryChain::kMaxHeld + 6;
  std::string below;
  for (size_t i = 0; i < depth; ++i) below += "/d";
  temp.MakeDir("a" + below);
  temp.MakeDir("a/d/sibling");

  DirectoryChain chain(temp.path());
  std::vector<std::string_view> names{"a"};
  names.insert(names.end(), depth, "d");
  OpenDirectory out;
  ASSERT_EQ(chain.Resolve(names, out, nullptr), DosError::kNone);

  // The same names again below a new "a", the one walked renamed away.
  ASSERT_EQ(rename(temp.Path("a").c_str(), temp.Path("moved").c_str()), 0);
  temp.MakeDir("a" + below);
  temp.MakeDir("a/d/sibling");

  EXPECT_EQ(chain.ResolveBelow(2, {"sibling"}, out), DosError::kPathNotFound);
}

// The walk key of the directory resolved last names that very directory,
// in its host spelling, also after a name below it could not be entered:
// the read-ahead and the below-the-root check go by it.
TEST(DirectoryChainTest, KeyOfLastIsTheDeepestDirectoryKept) {
  testing::TempDir temp;
  temp.MakeDir("Top/sub");
  temp.MakeFile("Top/file");
  temp.MakeSymlink("sub", "Top/link");

  const std::string top = temp.path() + std::string(1, '\0') + "Top";
  const struct {
    std::vector<std::string_view> names;
    DosError error;
    std::string key;
  } cases[] = {
      {{"Top", "missing"}, DosError::kPathNotFound, top},
      {{"Top", "file"}, DosError::kPathNotFound, top},
      {{"Top", "link"}, DosError::kPathNotFound, top},
      {{"TOP", "SUB"}, DosError::kNone, top + std::string(1, '\0') + "sub"},
  };
  for (const auto& c : cases) {
    DirectoryChain chain(temp.path());
    OpenDirectory out;
    EXPECT_EQ(chain.Resolve(c.names, out, nullptr), c.error) << c.names[1];
    EXPECT_EQ(chain.KeyOfLast(), c.key) << c.names[1];
    // And the chain goes on from there as from a fresh resolve.
    ASSERT_EQ(chain.ResolveBelow(1, {"sub"}, out), DosError::kNone);
    EXPECT_EQ(chain.KeyOfLast(), top + std::string(1, '\0') + "sub");
  }
}

// vol/D/D/... `depth` levels deep and outside/ beside it, in temp; the
// levels' path below vol ("/D" a level).
std::string MakeDeepVolume(testing::TempDir& temp, size_t depth) {
  std::string below;
  for (size_t i = 0; i < depth; ++i) below += "/D";
  temp.MakeDir("vol" + below);
  temp.MakeDir("outside");
  return below;
}

// The chain checked once near the top, then resolved `entered` levels deep
// and checked again: from then on its deep levels are watched for moves.
void EnterWatched(DirectoryChain& chain, size_t entered, OpenDirectory& out) {
  ASSERT_EQ(chain.Resolve({"D"}, out, nullptr), DosError::kNone);
  ASSERT_EQ(chain.BelowRoot(), 0);
  const std::vector<std::string_view> names(entered, "D");
  ASSERT_EQ(chain.Resolve(names, out, nullptr), DosError::kNone);
  ASSERT_EQ(chain.BelowRoot(), 0);
}

TEST(DirectoryChainTest, ADeepDirectoryMovedOffTheDriveIsSeenWithoutAClimb) {
  // The chain checked once near the top, then entered deep: its levels are
  // watched for moves. One moved out of the volume, or moved out and then
  // removed once empty, is no longer below the root.
  const size_t depth = DirectoryChain::kClimbed + 5;
  const struct {
    const char* what;
    size_t moved;  // the level moved out
    bool removed;
  } cases[] = {
      {"a deep level moved out", DirectoryChain::kClimbed + 2, false},
      {"the deepest moved out and removed", depth, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir temp;
    const std::string below = MakeDeepVolume(temp, depth);
    DirectoryChain chain(temp.Path("vol"));
    OpenDirectory out;
    ASSERT_NO_FATAL_FAILURE(EnterWatched(chain, depth, out));

    const std::string moved = temp.Path("vol" + below.substr(0, 2 * c.moved));
    ASSERT_EQ(rename(moved.c_str(), temp.Path("outside/moved").c_str()), 0);
    if (c.removed) {
      ASSERT_EQ(rmdir(temp.Path("outside/moved").c_str()), 0);
    }
    EXPECT_NE(chain.BelowRoot(), 0);
  }
}

TEST(DirectoryChainTest, AMoveThatLeftTheChainWholeIsClimbedForOnce) {
  // Past kClimbed levels the chain climbs only when told of a move that may
  // be its own; once it finds itself whole again, the levels it enters
  // after that climb nothing (else a chain 20,000 deep, told of one move
  // near its top, climbs all of it at every level below). A step renamed
  // and back stands for any such news, even news that names no step (the
  // first level: the whole chain). A step that stays off the drive is seen
  // at every level.
  const size_t entered = DirectoryChain::kClimbed + 2;
  const size_t depth = entered + 20;
  const struct {
    const char* what;
    size_t moved;  // the level renamed or moved out
    bool back;     // renamed and back, or moved out of the volume
  } cases[] = {
      {"the first level renamed and back", 1, true},
      {"a deep level renamed and back", DirectoryChain::kClimbed + 1, true},
      {"a deep level moved off the drive", DirectoryChain::kClimbed + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir temp;
    const std::string below = MakeDeepVolume(temp, depth);
    DirectoryChain chain(temp.Path("vol"));
    OpenDirectory out;
    ASSERT_NO_FATAL_FAILURE(EnterWatched(chain, entered, out));

    const std::string moved = temp.Path("vol" + below.substr(0, 2 * c.moved));
    const std::string away = c.back ? moved.substr(0, moved.size() - 1) + "E"
                                    : temp.Path("outside/moved");
    ASSERT_EQ(rename(moved.c_str(), away.c_str()), 0);
    if (c.back) {
      ASSERT_EQ(rename(away.c_str(), moved.c_str()), 0);
    }
    for (size_t level = entered + 1; level <= depth; ++level) {
      ASSERT_EQ(chain.ResolveBelow(level - 1, {"D"}, out), DosError::kNone);
      const int below_root = chain.BelowRoot();
      if (c.back) {
        EXPECT_EQ(below_root, 0) << level;
        // Found whole at the first check after the news: the levels below
        // are entered sure, and none of their checks climbs.
        EXPECT_TRUE(DirectoryChainPeer::Sure(chain)) << level;
      } else {
        EXPECT_NE(below_root, 0) << level;
      }
    }
  }
}

}  // namespace
}  // namespace plenzor::platform
