// A bindery for a test: the system's users for an empty path, else the
// passwd-format file there, which must load.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/server/bindery.h"

namespace plenzor::testing {

inline platform::Bindery LoadBindery(const std::string& path) {
  if (path.empty()) return platform::Bindery();
  auto bindery = platform::Bindery::FromFile(path);
  EXPECT_TRUE(bindery) << bindery.why();
  return bindery ? std::move(*bindery) : platform::Bindery();
}

}  // namespace plenzor::testing
