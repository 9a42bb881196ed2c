#include "platform/server/bindery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/temp_dir.h"

namespace plenzor::platform {
namespace {

TEST(ParsePasswdLineTest, Lines) {
  struct Case {
    std::string line;
    bool ok;
    std::string name;
    uint32_t uid;
  } cases[] = {
      {"joe:x:1001:1001:Joe:/home/joe:/bin/sh", true, "joe", 1001},
      {"ann:x:0", true, "ann", 0},
      {"max:x:4294967295:1::/:", true, "max", 4294967295u},
      {"dos:x:7:7\r", true, "dos", 7},
      {"crlf:x:8\r", true, "crlf", 8},
      {"big:x:4294967296:1::/:", false, "", 0},  // past 32 bits
      {":x:5:5::/:", false, "", 0},              // no name
      {"joe:x::1::/:", false, "", 0},            // no uid
      {"joe:x:12a:1::/:", false, "", 0},
      {"joe:x:-1:1::/:", false, "", 0},
      {"joe:x", false, "", 0},
      {"# a comment", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string name = "unset";
    uint32_t uid = 99;
    ASSERT_EQ(ParsePasswdLine(c.line, name, uid), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(name, c.name) << c.line;
      EXPECT_EQ(uid, c.uid) << c.line;
    }
  }
}

TEST(BinderyTest, FileUsersWithMissesBadLinesAndEscapedNames) {
  TestTempDir temp;
  const std::string long_name(60, 'L');
  temp.MakeFile("passwd",
                "joe:x:1001:1001::/home/joe:/bin/sh\n"
                "garbage line\n"
                "joe2:x:1001:1001::/:\n"  // a later line for the same uid
                "odd\x01name|:x:1002:1::/:\n" +
                    long_name + ":x:1003:1::/:\n"
                "last:x:1004:1::/:");      // no final newline
  Bindery bindery(temp.Path("passwd"));

  struct Case {
    uint32_t uid;
    std::optional<std::string> expected;  // nullopt: no user
  } cases[] = {
      {1001, "joe"},  // the first line for a uid wins
      {1002, "odd%01name%7C"},
      {1003, long_name},  // whole here; the server cuts it to its field
      {1004, "last"},
      {0, std::nullopt},  // root exists on the system, not in this file
      {1005, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string* name = bindery.FindName(c.uid);
    if (!c.expected) {
      EXPECT_EQ(name, nullptr) << c.uid;
    } else {
      ASSERT_NE(name, nullptr) << c.uid;
      EXPECT_EQ(*name, *c.expected);
    }
  }
}

TEST(BinderyTest, FileIsReadOnce) {
  TestTempDir temp;
  temp.MakeFile("passwd", "joe:x:1001:1::/:\n");
  Bindery bindery(temp.Path("passwd"));
  ASSERT_NE(bindery.FindName(1001), nullptr);
  temp.MakeFile("passwd", "ann:x:1002:1::/:\n");
  EXPECT_NE(bindery.FindName(1001), nullptr);
  EXPECT_EQ(bindery.FindName(1002), nullptr);
}

TEST(BinderyTest, UnreadableFileHoldsNoUsers) {
  TestTempDir temp;
  Bindery bindery(temp.Path("no-such-file"));
  EXPECT_EQ(bindery.FindName(0), nullptr);
  EXPECT_EQ(bindery.FindName(1001), nullptr);
}

TEST(BinderyTest, SystemUserDatabase) {
  Bindery bindery("");
  const std::string* root = bindery.FindName(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(*root, "root");
  // Asked twice: the remembered answer, at the same place.
  EXPECT_EQ(bindery.FindName(0), root);
  // An ID far above any account a test machine has.
  EXPECT_EQ(bindery.FindName(4000000000u), nullptr);
  EXPECT_EQ(bindery.FindName(4000000000u), nullptr);
}

}  // namespace
}  // namespace plenzor::platform
