#include "platform/linux/identity_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>

namespace plenzor::platform {
namespace {

std::pair<uint64_t, uint64_t> Key(const FileIdentity& identity) {
  return {identity.device, identity.inode};
}

TEST(IdentitySetTest, HoldsEachIdentityOnceTheZeroOneToo) {
  IdentitySet set;
  const FileIdentity a{1, 7};
  const FileIdentity b{2, 7};  // the same inode on another device
  EXPECT_FALSE(set.contains(a));
  set.erase(a);  // nothing to take out
  set.insert(a);
  set.insert(a);
  set.insert(FileIdentity{});
  EXPECT_TRUE(set.contains(a));
  EXPECT_FALSE(set.contains(b));
  EXPECT_TRUE(set.contains(FileIdentity{}));
  EXPECT_EQ(set.size(), 2u);
  set.erase(FileIdentity{});
  EXPECT_FALSE(set.contains(FileIdentity{}));
  set.erase(a);
  EXPECT_FALSE(set.contains(a));
  EXPECT_EQ(set.size(), 0u);
}

TEST(IdentitySetTest, AgreesWithAnOrderedSetThroughGrowthAndErasures) {
  // As a chain uses it: pushed a level at a time, cut back by several, and
  // here and there an entry from the middle taken out; few inodes on few
  // devices, so that probes run into each other and erasures shift them.
  std::mt19937_64 random(24);
  IdentitySet set;
  std::set<std::pair<uint64_t, uint64_t>> reference;
  const auto any = [&] { return FileIdentity{random() % 3, random() % 5000}; };
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 400; ++i) {
      const FileIdentity identity = any();
      set.insert(identity);
      reference.insert(Key(identity));
    }
    for (int i = 0; i < 250; ++i) {
      const FileIdentity identity = any();
      set.erase(identity);
      reference.erase(Key(identity));
    }
    ASSERT_EQ(set.size(), reference.size()) << round;
    for (uint64_t device = 0; device < 3; ++device) {
      for (uint64_t inode = 0; inode < 5000; ++inode) {
        ASSERT_EQ(set.contains({device, inode}),
                  reference.count({device, inode}) == 1)
            << round << ": " << device << ", " << inode;
      }
    }
  }
}

}  // namespace
}  // namespace plenzor::platform
