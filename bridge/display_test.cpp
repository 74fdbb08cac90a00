/*
 * Takes one pool through three reports and checks that a known display keeps its identity while
 * its values change and missing ones go.
 */
#include "bridge/display.h"

#include <gtest/gtest.h>

namespace bridge {
namespace {

DisplayOptions D(int64_t id, int64_t width, const char* touch = "unavailable") {
  DisplayOptions o;
  o.id = id;
  o.bounds = RectangleOptions{0, 0, 100, width};
  o.touchSupport = touch;
  return o;
}

TEST(DisplayPool, UpdatesInPlace) {
  DisplayPool pool;
  pool.update(EventDisplays{{D(1, 10), D(2, 20, "available")}, D(2, 20)});
  ASSERT_EQ(pool.all().size(), 2u);
  auto second = pool.primary();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->ID(), 2);
  EXPECT_TRUE(second->IsTouchAvailable());
  // The primary, 9, is not in the list, so it is not added and display 2 loses its mark. The
  // capital letter makes touch unavailable.
  pool.update(EventDisplays{{D(2, 30, "Available")}, D(9, 0)});
  ASSERT_EQ(pool.all().size(), 1u);
  EXPECT_EQ(pool.all()[0], second) << "the same display object follows the report";
  EXPECT_EQ(second->Bounds().Size.Width, 30);
  EXPECT_FALSE(second->IsPrimary());
  EXPECT_FALSE(second->IsTouchAvailable());
  EXPECT_EQ(pool.primary(), second);
  pool.update(EventDisplays{});
  EXPECT_EQ(pool.primary(), nullptr);
}

}  // namespace
}  // namespace bridge
