#include "platform/listings/directory_listings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/directory_chain.h"
#include "platform/linux/unique_fd.h"
#include "testing/host_listing.h"
#include "testing/platform_peers.h"
#include "testing/temp_dir.h"

namespace plenzor::platform {
namespace {

using testing::DeviceOf;
using testing::HostNames;

TEST(DirectoryListingsTest, KeepsTheLastListingForItsDirectoryOnly) {
  DirectoryListings listings;
  EXPECT_EQ(listings.Kept("/a"), nullptr);

  auto a = std::make_shared<HostListing>();
  a->host_dir = "/a";
  auto b = std::make_shared<HostListing>();
  b->host_dir = "/b";

  auto a_again = std::make_shared<HostListing>();
  a_again->host_dir = "/a";

  listings.Keep(a);
  EXPECT_EQ(listings.Kept("/a"), a);
  EXPECT_EQ(listings.Kept("/b"), nullptr);
  listings.Release(*b);        // another listing's drop leaves it,
  listings.Release(*a_again);  // one of the same directory too
  EXPECT_EQ(listings.Kept("/a"), a);

  listings.Keep(b);  // the next listing replaces it
  EXPECT_EQ(listings.Kept("/a"), nullptr);
  EXPECT_EQ(listings.Kept("/b"), b);
  listings.Release(*b);
  EXPECT_EQ(listings.Kept("/b"), nullptr);
}

TEST(DirectoryListingsTest, WorkersListAheadFromTheFirstListingOfTwoBranches) {
  // Down one chain the walk lists alone: each level can be listed only
  // after the one above it. The first listing with two sub-directories
  // starts the workers, and the walk is given the same listings either way.
  testing::TempDir temp;
  temp.MakeDir("vol/A/B/C/X");
  temp.MakeDir("vol/A/B/C/Y");
  temp.MakeFile("vol/A/B/FILE", "x");
  temp.MakeDir("vol/A/B/C/X/DEEPER");
  const dev_t device = DeviceOf(temp.Path("vol"));
  DirectoryListings listings(2);
  DirectoryChain chain(temp.Path("vol"));
  chain.OpenAheadFrom(&listings);
  struct Level {
    std::vector<std::string_view> names;
    std::vector<std::string> listed;
    bool reads_ahead;
  };
  const std::vector<Level> levels = {
      {{}, {"A"}, false},
      {{"A"}, {"B"}, false},
      {{"A", "B"}, {"C", "FILE"}, false},
      {{"A", "B", "C"}, {"X", "Y"}, true},
      {{"A", "B", "C", "X"}, {"DEEPER"}, true},
  };
  for (const Level& level : levels) {
    SCOPED_TRACE(level.names.size());
    OpenDirectory directory;
    ASSERT_EQ(chain.Resolve(level.names, directory, nullptr), DosError::kNone);
    const auto listing = listings.ForWalk(directory.fd, directory.host_path,
                                          device, chain, directory.identity);
    ASSERT_EQ(listing->error, 0);
    EXPECT_EQ(HostNames(*listing), level.listed);
    EXPECT_EQ(DirectoryListingsPeer::ReadsAhead(listings), level.reads_ahead);
    chain.ExpectSubdirectories(listing);
  }
}

TEST(DirectoryListingsTest, TheWalksListingReadsTheChainsOwnDescriptorOnce) {
  // The chain opens each directory for reading and the walk's listing
  // reads through that descriptor: a directory listed again, or left
  // unlisted while the walk went below it and back, is listed in full and
  // as itself.
  testing::TempDir temp;
  temp.MakeDir("vol/A/B/C");
  temp.MakeFile("vol/A/FILE", "x");
  temp.MakeFile("vol/A/B/INNER", "y");
  const dev_t device = DeviceOf(temp.Path("vol"));
  DirectoryListings listings;
  DirectoryChain chain(temp.Path("vol"));
  chain.OpenAheadFrom(&listings);  // as the walk's chain is
  struct Visit {
    std::vector<std::string_view> names;
    bool listed;  // else only resolved
    std::vector<std::string> entries;
  };
  const std::vector<Visit> visits = {
      {{"A"}, true, {"B", "FILE"}},
      {{"A"}, true, {"B", "FILE"}},  // the same directory listed again
      {{"A", "B"}, false, {}},
      {{"A", "B", "C"}, false, {}},
      {{"A", "B"}, true, {"C", "INNER"}},  // unlisted, left and come back to
      {{"A"}, true, {"B", "FILE"}},
  };
  for (size_t i = 0; i < visits.size(); ++i) {
    SCOPED_TRACE(i);
    OpenDirectory directory;
    ASSERT_EQ(chain.Resolve(visits[i].names, directory, nullptr),
              DosError::kNone);
    if (!visits[i].listed) continue;
    const auto listing = listings.ForWalk(directory.fd, directory.host_path,
                                          device, chain, directory.identity);
    ASSERT_EQ(listing->error, 0);
    EXPECT_EQ(HostNames(*listing), visits[i].entries);
    EXPECT_EQ(listing->identity, directory.identity);
    chain.ExpectSubdirectories(listing);
  }
}

TEST(DirectoryListingsTest,
     TheWalksListingIsFoundByItsPathWhileItsChainIsThere) {
  // The walk's listing names its directory by the chain's place of it, not
  // by a copy of the path: once the chain is elsewhere at the same depth,
  // or gone, the path finds nothing, whatever the chain's text then says.
  testing::TempDir temp;
  temp.MakeDir("vol/A");
  temp.MakeDir("vol/B");
  const dev_t device = DeviceOf(temp.Path("vol"));
  DirectoryListings listings;
  const DirectoryChain other(temp.Path("vol"));  // a chain that stays
  auto chain = std::make_unique<DirectoryChain>(temp.Path("vol"));
  chain->OpenAheadFrom(&listings);
  const auto walk = [&](std::string_view name) {
    OpenDirectory directory;
    EXPECT_EQ(chain->Resolve({name}, directory, nullptr), DosError::kNone);
    return listings.ForWalk(directory.fd, directory.host_path, device, *chain,
                            directory.identity);
  };
  const std::string a = temp.Path("vol/A");
  const std::string b = temp.Path("vol/B");
  const auto listed_a = walk("A");
  ASSERT_EQ(listed_a->error, 0);
  EXPECT_EQ(listings.Kept(a), listed_a);
  EXPECT_EQ(listings.Kept(b), nullptr);

  OpenDirectory directory;
  ASSERT_EQ(chain->Resolve({"B"}, directory, nullptr), DosError::kNone);
  EXPECT_EQ(listings.Kept(b), nullptr);
  EXPECT_EQ(listings.Kept(a), nullptr);

  const auto listed_b = walk("B");
  EXPECT_EQ(listings.Kept(b), listed_b);
  chain.reset();
  EXPECT_EQ(listings.Kept(b), nullptr);
}

TEST(DirectoryListingsTest, AWalksListingIsFoundBelowAPlaceByTheRestOfItsPath) {
  // A path known to begin as the walk's chain held a directory there is
  // compared by what follows; a place the chain no longer holds tells
  // nothing of the path, which is then compared whole.
  testing::TempDir temp;
  temp.MakeDir("vol/A/B");
  temp.MakeDir("vol/B/B");
  temp.MakeDir("vol/AX");
  const dev_t device = DeviceOf(temp.Path("vol"));
  DirectoryListings listings;
  DirectoryChain chain(temp.Path("vol"));
  chain.OpenAheadFrom(&listings);
  OpenDirectory directory;
  const auto place_of = [&](std::vector<std::string_view> names) {
    EXPECT_EQ(chain.Resolve(names, directory, nullptr), DosError::kNone);
    return chain.PlaceOfLast();
  };
  const ChainPlace gone_b = place_of({"B"});  // then left for A
  const ChainPlace gone_a = place_of({"A"});  // then left for AX
  place_of({"AX"});
  const ChainPlace a = place_of({"A"});
  const ChainPlace a_b = place_of({"A", "B"});
  const auto listed = listings.ForWalk(directory.fd, directory.host_path,
                                       device, chain, directory.identity);
  ASSERT_EQ(listed->error, 0);
  ASSERT_TRUE(listed->host_dir.empty());  // its path is the chain's

  const size_t vol = temp.Path("vol").size();
  const struct {
    const char* what;
    std::string host_dir;
    ChainPlace start;
    size_t start_size;
    bool found;
  } cases[] = {
      {"the same rest", temp.Path("vol/A/B"), a, vol + 2, true},
      {"another rest", temp.Path("vol/A/C"), a, vol + 2, false},
      {"a longer rest", temp.Path("vol/A/B/C"), a, vol + 2, false},
      {"the listed place itself", temp.Path("vol/A/B"), a_b, vol + 4, true},
      {"below the listed place", temp.Path("vol/A/B/C"), a_b, vol + 4, false},
      {"a place left, the path the same", temp.Path("vol/A/B"), gone_a, vol + 2,
       true},
      {"a place left, another path", temp.Path("vol/B/B"), gone_b, vol + 2,
       false},
      {"no place", temp.Path("vol/A/B"), ChainPlace{}, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listings.Kept(c.host_dir, c.start, c.start_size) == listed,
              c.found)
        << c.what;
  }
  // A place on another chain says nothing of this one's text, even where
  // the rest is the same.
  DirectoryChain other(temp.Path("vol/B"));
  ASSERT_EQ(other.Resolve({}, directory, nullptr), DosError::kNone);
  EXPECT_EQ(listings.Kept(temp.Path("vol/B/B"), other.PlaceOfLast(), vol + 2),
            nullptr);
}

TEST(DirectoryListingsTest, AKeptListingIsSharedOnlyForTheSameDirectory) {
  // The walk lists d; before the server's scan of it, d is replaced by
  // another directory of the same name. The scan must not be given the
  // listing of the old one.
  testing::TempDir temp;
  temp.MakeDir("d");
  temp.MakeFile("d/old", "x");
  const std::string d = temp.Path("d");
  const dev_t device = DeviceOf(d);
  DirectoryListings listings;
  {
    const UniqueFd fd(open(d.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto walked = listings.Fresh(fd.get(), d, device);
    ASSERT_EQ(HostNames(*walked), std::vector<std::string>{"old"});
    struct stat st;
    ASSERT_EQ(fstat(fd.get(), &st), 0);
    // The same directory: the kept listing itself.
    EXPECT_EQ(listings.Shared(fd.get(), d, IdentityOf(st), device), walked);
  }
  ASSERT_EQ(rename(d.c_str(), temp.Path("gone").c_str()), 0);
  temp.MakeDir("d");
  temp.MakeFile("d/new", "y");
  const UniqueFd fd(open(d.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  ASSERT_EQ(fstat(fd.get(), &st), 0);
  const auto shared = listings.Shared(fd.get(), d, IdentityOf(st), device);
  EXPECT_EQ(shared->error, ESTALE);
  EXPECT_EQ(HostNames(*shared), std::vector<std::string>{});
}

}  // namespace
}  // namespace plenzor::platform
