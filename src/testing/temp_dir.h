// A real temporary directory for the platform tests: made with mkdtemp,
// removed with everything in it when the test ends.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace plenzor::platform {

class TestTempDir {
 public:
  TestTempDir() {
    std::string pattern = "/tmp/plenzor_platform_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
    }
    path_ = pattern;
  }
  ~TestTempDir() {
    std::error_code ignored;
    // Permissions a test took away must not stop the clean-up.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TestTempDir(const TestTempDir&) = delete;
  TestTempDir& operator=(const TestTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(std::string_view relative) const {
    return path_ + "/" + std::string(relative);
  }

  void MakeDir(std::string_view relative) const {
    ASSERT_EQ(mkdir(Path(relative).c_str(), 0755), 0) << relative;
  }
  void MakeFile(std::string_view relative, std::string_view content = "") const {
    const int fd = open(Path(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << relative;
    ASSERT_EQ(write(fd, content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    close(fd);
  }
  void MakeSymlink(std::string_view target, std::string_view relative) const {
    ASSERT_EQ(symlink(std::string(target).c_str(), Path(relative).c_str()), 0);
  }
  std::string ReadFile(std::string_view relative) const {
    std::string content;
    const int fd = open(Path(relative).c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, got);
    close(fd);
    return content;
  }

 private:
  std::string path_;
};

}  // namespace plenzor::platform
