#include "platform/linux/block_stack.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace plenzor::platform {
namespace {

// Each element holds a share of one count: what the stack ends gives it
// back at once, as a step's descriptor must be let go when the step ends.
struct Held {
  std::shared_ptr<int> share;
  std::string name;
};

TEST(BlockStackTest, ShrinkEndsWhatItCutsAndKeepsTheRestInPlace) {
  const auto count = std::make_shared<int>(0);
  BlockStack<Held, 4> stack;
  std::vector<const Held*> places;
  for (int i = 0; i < 10; ++i) {  // three blocks, the last one part full
    Held& held = stack.emplace_back();
    held.share = count;
    held.name = "step " + std::to_string(i) + " with a name past the SSO";
    places.push_back(&held);
  }
  ASSERT_EQ(count.use_count(), 11);

  stack.resize(3);  // across two blocks
  EXPECT_EQ(stack.size(), 3u);
  EXPECT_EQ(count.use_count(), 4);
  EXPECT_EQ(stack.back().name.substr(0, 6), "step 2");

  // Down again: new elements, fresh, in the same room (the block in use
  // and the one after it were kept); those kept did not move.
  for (int i = 3; i < 8; ++i) {
    Held& held = stack.emplace_back();
    EXPECT_EQ(held.share, nullptr);
    EXPECT_TRUE(held.name.empty());
    EXPECT_EQ(&held, places[static_cast<size_t>(i)]);
  }
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(&stack[i], places[i]);
    EXPECT_EQ(stack[i].name.substr(0, 6), "step " + std::to_string(i));
  }

  BlockStack<Held, 4> moved(std::move(stack));
  EXPECT_TRUE(stack.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(&moved[0], places[0]);
  moved = BlockStack<Held, 4>();
  EXPECT_EQ(count.use_count(), 1);
}

}  // namespace
}  // namespace plenzor::platform
