#include "platform/server/bindery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/bindery_file.h"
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
      {":x:5:5::/:", true, "", 5},               // an empty name is a name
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

TEST(BinderyTest, FileUsersAndTheirNameFields) {
  testing::TempDir temp;
  const std::string long_name(60, 'L');
  temp.MakeFile("passwd",
                "joe:x:1001:1001::/home/joe:/bin/sh\n"
                "\n"                      // an empty line is passed over
                "joe2:x:1001:1001::/:\n"  // a later line for the same uid
                "odd\x01name|:x:1002:1::/:\n" +
                    long_name +
                    ":x:1003:1::/:\n"
                    ":x:1005:1::/:\n"      // a user with an empty name
                    "last:x:1004:1::/:");  // no final newline
  Bindery bindery = testing::LoadBindery(temp.Path("passwd"));

  struct Case {
    uint32_t uid;
    std::optional<std::string> expected;  // nullopt: no user
  } cases[] = {
      {1001, "joe"},  // the first line for a uid wins
      {1002, "odd%01name%7C"},
      {1003, long_name.substr(0, 48)},  // cut to the name field
      {1004, "last"},
      {1005, ""},
      {0, std::nullopt},  // root exists on the system, not in this file
      {1006, std::nullopt},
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

TEST(BinderyTest, NamesAreCutOnWholeEscapesAndKeptApart) {
  testing::TempDir temp;
  const std::string shared(50, 'S');
  // 46 plain bytes and a control byte: its escape would straddle byte 48.
  const std::string straddling = std::string(46, 'a') + "\x01" + "bc";
  temp.MakeFile("passwd", shared + "one:x:2001:1::/:\n" + shared +
                              "two:x:2002:1::/:\n" + shared +
                              "one:x:2003:1::/:\n" + straddling +
                              ":x:2004:1::/:\n");
  Bindery bindery = testing::LoadBindery(temp.Path("passwd"));
  const std::string first = *bindery.FindName(2001);
  const std::string second = *bindery.FindName(2002);
  EXPECT_EQ(first, shared.substr(0, 48));
  EXPECT_EQ(second, shared.substr(0, 43) + "#2002");  // another user
  EXPECT_EQ(*bindery.FindName(2003), first);  // the same name is one owner
  EXPECT_EQ(*bindery.FindName(2004), std::string(46, 'a'));
}

// A tagged name can be another user's whole name: user 7212 is named as
// user 7211's tagged field would be. Whatever order the users are asked for
// in, different names get different fields and one name one field.
TEST(BinderyTest, DifferentNamesNeverShareAFieldInAnyOrder) {
  const std::string e43(43, 'e');
  const std::map<uint32_t, std::string> users = {
      {7210, std::string(49, 'e')}, {7211, std::string(50, 'e')},
      {7212, e43 + "#7211"},        {7213, std::string(41, 'e') + "#7211~2"},
      {7214, std::string(50, 'e')},  // the same name as 7211's
      {7215, e43 + "#7214"},
  };
  std::string text;
  for (const auto& [uid, name] : users) {
    text += name + ":x:" + std::to_string(uid) + ":1::/:\n";
  }
  std::vector<uint32_t> order;
  for (const auto& user : users) order.push_back(user.first);
  int orders = 0;
  do {
    Checked<Bindery> bindery = Bindery::FromText(text, "users");
    ASSERT_TRUE(bindery) << bindery.why();
    std::map<uint32_t, std::string> field_of;
    for (const uint32_t uid : order) field_of[uid] = *bindery->FindName(uid);
    for (const auto& [uid, field] : field_of) {
      EXPECT_LE(field.size(), Bindery::kNameField) << field;
      EXPECT_EQ(*bindery->FindName(uid), field);  // asked again
      for (const auto& [other, other_field] : field_of) {
        EXPECT_EQ(field == other_field, users.at(uid) == users.at(other))
            << uid << " " << field << ", " << other << " " << other_field;
      }
    }
    ++orders;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(orders, 720);
}

TEST(BinderyTest, ATakenTagIsChosenAgain) {
  const std::string e43(43, 'e');
  Checked<Bindery> bindery = Bindery::FromText(
      std::string(49, 'e') + ":x:7210:1::/:\n" + std::string(50, 'e') +
          ":x:7211:1::/:\n" + e43 + "#7211:x:7212:1::/:\n",
      "users");
  ASSERT_TRUE(bindery) << bindery.why();
  // 7212's own name first, then the two long names: the tag 7211 would get
  // is 7212's name, so it gets the next one.
  EXPECT_EQ(*bindery->FindName(7212), e43 + "#7211");
  EXPECT_EQ(*bindery->FindName(7210), std::string(48, 'e'));
  EXPECT_EQ(*bindery->FindName(7211), std::string(41, 'e') + "#7211~2");
}

TEST(BinderyTest, FileIsReadOnceAtTheStart) {
  testing::TempDir temp;
  temp.MakeFile("passwd", "joe:x:1001:1::/:\n");
  Bindery bindery = testing::LoadBindery(temp.Path("passwd"));
  temp.MakeFile("passwd", "ann:x:1002:1::/:\n");
  EXPECT_NE(bindery.FindName(1001), nullptr);
  EXPECT_EQ(bindery.FindName(1002), nullptr);
}

TEST(BinderyTest, AFileThatCannotServeIsAnErrorThatSaysWhy) {
  testing::TempDir temp;
  temp.MakeDir("dir");
  temp.MakeFile("garbage", "joe:x:1001:1::/:\nnot a passwd line\n");
  temp.MakeFile("binary", std::string("\x7F"
                                      "ELF\x02\x01\x01\0\0\0",
                                      10));
  ASSERT_EQ(mkfifo(temp.Path("fifo").c_str(), 0644), 0);
  {
    const int fd = open(temp.Path("huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, Bindery::kMaxFileSize + 1), 0);
    close(fd);
  }
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {temp.Path("none"),
       "cannot read " + temp.Path("none") + ": No such file or directory"},
      {temp.Path("dir"), temp.Path("dir") + " is not a regular file"},
      {temp.Path("fifo"), temp.Path("fifo") + " is not a regular file"},
      {"/dev/urandom", "/dev/urandom is not a regular file"},
      {temp.Path("garbage"),
       "line 2 of " + temp.Path("garbage") + " is not name:password:uid:..."},
      {temp.Path("binary"),
       "line 1 of " + temp.Path("binary") + " is not name:password:uid:..."},
      {temp.Path("huge"), temp.Path("huge") + " is larger than 64 MiB"},
  };
  for (const auto& c : cases) {
    const Checked<Bindery> bindery = Bindery::FromFile(c.path);
    EXPECT_FALSE(bindery) << c.path;
    EXPECT_EQ(bindery.why(), c.error);
  }
}

TEST(BinderyTest, SystemUserDatabase) {
  Bindery bindery;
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
