// A bindery for a test: the system's users for an empty path, else the
// passwd-format file there, which must load.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/server/bindery.h"

namespace plenzor::testing {

inline platform::Bindery LoadBindery(const std::string& path) {
  if (path.empty()) return platform::Bindery();
  std::string error;
  auto bindery = platform::Bindery::FromFile(path, error);
  EXPECT_TRUE(bindery.has_value()) << error;
  return bindery ? std::move(*bindery) : platform::Bindery();
}

}  // namespace plenzor::testing
