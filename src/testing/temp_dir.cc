/*
 * Builds and clears a scratch tree on the host's real file system for tests. The constructor makes
 * one uniquely named directory and keeps its path, which is the only state; the other methods join
 * their relative names to it. A refused call while making something becomes a non-fatal gtest
 * failure, so the test runs on after it. The destructor first restores the rights on the
 * directories and then deletes the tree.
 */
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace plenzor::testing {

namespace {

std::string HostError() { return std::strerror(errno); }

// Gives the owner every right on each directory below path (links are not
// followed), so that a test that took some away cannot stop the clean-up.
void MakeRemovable(const std::string& path) {
  struct stat st;
  // lstat looks at a link itself, so a link to a directory returns here and its target keeps its
  // mode.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // This comes before the listing, which needs read and search rights: mode 0 becomes 0700, and
  // 0555 becomes 0755.
  chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    MakeRemovable(entry.path().string());
  }
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp writes the final name over the X's in pattern, so
  // path_ is taken from it only afterwards.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
      "/plenzor-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << HostError();
  }
  path_ = pattern;
  // Readable by others: some tests run the code as another user.
  chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  MakeRemovable(path_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Path(std::string_view relative) const {
  if (relative.empty()) return path_;
  return path_ + "/" + std::string(relative);
}

void TempDir::MakeDir(std::string_view relative) const {
  std::string path = path_;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    path += "/" + std::string(relative.substr(start, end - start));
    // "vol/A/B" makes vol, vol/A and vol/A/B in turn. EEXIST is accepted so that calls can share
    // parents.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      ADD_FAILURE() << "mkdir " << path << ": " << HostError();
      return;
    }
    start = end + 1;
  }
}

void TempDir::MakeFile(std::string_view relative,
                       std::string_view content) const {
  // The directory above must exist already; an existing file is emptied first.
  const std::string path = Path(relative);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    ADD_FAILURE() << "create " << path << ": " << HostError();
    return;
  }
  if (write(fd, content.data(), content.size()) !=
      static_cast<ssize_t>(content.size())) {
    ADD_FAILURE() << "write " << path << ": " << HostError();
  }
  close(fd);
}

void TempDir::MakeSparseFile(std::string_view relative, uint64_t size,
                             std::optional<uid_t> uid) const {
  const std::string path = Path(relative);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    ADD_FAILURE() << "create " << path << ": " << HostError();
    return;
  }
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ADD_FAILURE() << "ftruncate " << path << ": " << HostError();
  }
  close(fd);
  // A group of -1 leaves the file's group as it is.
  if (uid && lchown(path.c_str(), *uid, static_cast<gid_t>(-1)) != 0) {
    ADD_FAILURE() << "chown " << path << ": " << HostError();
  }
}

void TempDir::MakeSymlink(std::string_view target,
                          std::string_view relative) const {
  const std::string path = Path(relative);
  if (symlink(std::string(target).c_str(), path.c_str()) != 0) {
    ADD_FAILURE() << "symlink " << path << ": " << HostError();
  }
}

std::string TempDir::ReadFile(std::string_view relative) const {
  const int fd = open(Path(relative).c_str(), O_RDONLY);
  // An empty file gives "", so a test can tell it from a missing one.
  if (fd < 0) return "<missing>";
  std::string content;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    content.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return content;
}

}  // namespace plenzor::testing
