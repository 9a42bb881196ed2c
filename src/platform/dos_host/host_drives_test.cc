/*
 * Checks that the short way to a directory, reusing what a drive's chain holds, gives the same as
 * the long way over the whole path. For each pair, one path is resolved to put the chain in a
 * known state, then a second is taken both ways, and components, flags, errors and the identity of
 * the directory reached are compared.
 */
#include "platform/dos_host/host_drives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace plenzor::platform {
namespace {

// A path located on the chain, whatever the chain resolved before, names
// the same components as the path taken apart whole; and resolving it
// reaches the directory (or fails) whatever came before.
TEST(LocateOnChainTest, SameComponentsAsLocateAfterAnyResolve) {
  testing::TempDir temp;
  temp.MakeDir("A/B/C/D");
  temp.MakeDir("A/b2");
  // The volume SYS is the temporary directory and F: shows its root, so F:\A\B is A/B there.
  const Checked<DriveMap> map =
      DriveMap::Parse(("SYS=" + temp.path()).c_str(), "F=SYS:", "/");
  ASSERT_TRUE(map) << map.why();
  HostDrives drives(*map);

  const std::vector<std::string> before = {
      "F:\\", "F:\\A\\B\\C\\D", "F:\\A\\b2", "F:\\A\\B\\C\\D\\..\\..\\C"};
  // These are the places where sharing could go wrong: a name that merely begins like a held one
  // (Bx), doubled or forward separators, other case, a relative path, a missing drive, and more
  // ".." than there are names.
  const std::vector<std::string> paths = {
      "F:\\A\\B\\C",
      "F:\\A\\B\\C\\",
      "F:\\A\\B\\C\\*.*",
      "F:\\A\\B",
      "F:\\A\\Bx",
      "F:\\A\\B\\..\\b2",
      "F:\\A\\B\\C\\..\\..",
      "F:\\A/B\\C",
      "F:\\\\A\\\\B",
      "F:\\a\\b\\c",
      "F:\\A\\.\\B",
      "F:\\",
      "F:\\..",
      "f:\\A\\B\\C\\D\\*.TXT",
      "F:A\\B",
      "G:\\A",
      "F:\\A\\B\\C\\D\\..\\..\\..\\..\\..\\A",
      "F:\\A\\B\\C\\D\\E",
  };
  for (const std::string& first : before) {
    for (const std::string& path : paths) {
      SCOPED_TRACE(first + " then " + path);
      // One ChainPath serves both paths, so what the first leaves in it must not show in the
      // second.
      ChainPath on_chain;
      OpenDirectory directory;
      ASSERT_EQ(drives.LocateOnChain(first, on_chain), DosError::kNone);
      ASSERT_EQ(ResolveOnChain(on_chain, false, directory, nullptr),
                DosError::kNone);

      LocatedPath whole;
      const DosError expected = drives.Locate(path, whole);
      ASSERT_EQ(drives.LocateOnChain(path, on_chain), expected);
      if (expected != DosError::kNone) continue;
      // The shared names are read from the chain now, since the resolve further down may change
      // it.
      std::vector<std::string> components;
      for (size_t i = 1; i <= on_chain.shared; ++i) {
        components.push_back(on_chain.drive->chain.DosNameOf(i));
      }
      components.insert(components.end(), on_chain.more.begin(),
                        on_chain.more.end());
      EXPECT_EQ(on_chain.drive, whole.drive);
      EXPECT_EQ(components, whole.components);
      EXPECT_EQ(on_chain.has_wildcard, whole.has_wildcard);
      EXPECT_EQ(on_chain.ends_with_name, whole.ends_with_name);

      // Resolved, it is the directory the whole path reaches.
      OpenDirectory reached;
      OpenDirectory by_names;
      // A wildcard is the last component in these paths and names no directory, so both ways leave
      // it out.
      const DosError error =
          ResolveOnChain(on_chain, on_chain.has_wildcard, reached, nullptr);
      const DosError by_names_error = ResolveDirectories(
          *whole.drive, whole.components,
          whole.components.size() - (whole.has_wildcard ? 1 : 0), by_names,
          nullptr);
      EXPECT_EQ(error, by_names_error);
      if (error == DosError::kNone) {
        EXPECT_EQ(reached.identity, by_names.identity);
      }
    }
  }
}

}  // namespace
}  // namespace plenzor::platform
