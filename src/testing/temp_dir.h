// A real temporary directory for the tests that need the host's file
// system: made with mkdtemp under $TMPDIR (or /tmp), removed with
// everything in it when the test ends, whatever permissions a test left.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plenzor::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of an entry below the directory; "" gives the directory.
  std::string Path(std::string_view relative) const;

  // Every helper adds a test failure when the host refuses.
  // A directory, with the directories above it that are missing.
  void MakeDir(std::string_view relative) const;
  // A file holding `content`.
  void MakeFile(std::string_view relative, std::string_view content = "") const;
  // A file of `size` bytes, sparse (no data is written), owned by uid when
  // given (needs root).
  void MakeSparseFile(std::string_view relative, uint64_t size,
                      std::optional<uid_t> uid = std::nullopt) const;
  void MakeSymlink(std::string_view target, std::string_view relative) const;

  // The file's bytes, or "<missing>" when it cannot be opened.
  std::string ReadFile(std::string_view relative) const;

 private:
  std::string path_;
};

}  // namespace plenzor::testing
