/*
 * Checks against real temporary directories how an escaped DOS name is resolved to a host name,
 * and how a directory and a name are joined into a path.
 */
#include "platform/linux/directory_chain.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace plenzor::platform
