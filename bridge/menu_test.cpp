/*
 * Checks id numbering, index lookup and the error texts on a menu tree with no writer, then how
 * window addresses are resolved; neither test needs a running engine.
 */
#include "bridge/menu.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "bridge/window.h"

namespace bridge {
namespace {

MenuItemOptions Item(const char* label, std::vector<MenuItemOptions> sub = {}) {
  MenuItemOptions o;
  o.label = label;
  o.SubMenu = std::move(sub);
  return o;
}

TEST(Menu, DepthFirstIdsAndIndexPaths) {
  Dispatcher d;
  Identifier ids;
  auto m = newMenu(pos::Context::Background(), "7",
                   {Item("a", {Item("a0"), Item("a1", {Item("x")})}), Item("b"), Item("c")}, &d,
                   &ids, nullptr);
  // Ids in creation order: menu 1, a 2, its sub menu 3, a0 4, a1 5, a1's sub menu 6, x 7, b 8, c
  // 9.
  EXPECT_EQ(m->GetID(), "1");
  auto tree = m->toEvent();
  EXPECT_EQ(tree.items.at(0).id, "2");
  EXPECT_EQ(tree.items.at(0).submenu->id, "3");
  EXPECT_EQ(tree.items.at(0).submenu->items.at(1).submenu->items.at(0).id, "7");
  EXPECT_EQ(tree.items.at(1).id, "8");
  EXPECT_EQ(tree.items.at(1).rootId, "7");
  EXPECT_FALSE(tree.items.at(1).submenu);

  struct Case {
    std::vector<int64_t> path;
    const char* err;
  };
  for (const Case& c :
       {Case{{5}, "submenu at  has 3 items, invalid index 5"}, Case{{0, 0}, "no submenu at 0:0"},
        Case{{0, 1, 3}, "submenu at 0:1 has 1 items, invalid index 3"}}) {
    auto r = m->SubMenuAt(c.path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.err);
  }
  EXPECT_EQ((*m->SubMenuAt({0, 1}))->GetID(), "6");
  // No index is a success with a null sub menu, not an error.
  EXPECT_EQ(*m->SubMenuAt({}), nullptr);
  EXPECT_EQ((*m->Item({0, 1, 0}))->GetID(), "7");
  EXPECT_EQ(m->Item({0, 2}).error().Text(), "submenu has 2 items, invalid index 2");
  // The range check comes before the command is written, so the null writer is not reached.
  EXPECT_EQ(m->Insert(4, m->NewItem(Item("z"))).error().Text(),
            "submenu has 3 items, position 4 is invalid");
}

TEST(WindowURL, Resolution) {
  auto cwd = std::filesystem::current_path().string();
  EXPECT_EQ(*ResolveWindowURL("http://127.0.0.1:8080/assets/index.html"),
            "http://127.0.0.1:8080/assets/index.html");
  EXPECT_EQ(*ResolveWindowURL("HTTP://h/x"), "http://h/x");
  // The drive letter is treated like a scheme and lowercased; the rest stays as given.
  EXPECT_EQ(*ResolveWindowURL("D:\\dir\\page.html"), "d:\\dir\\page.html");
  EXPECT_EQ(*ResolveWindowURL("my page.html"), "file://" + cwd + "/my%20page.html");
  // The leading "./" is kept: the path is joined to the working directory without being
  // normalised.
  EXPECT_EQ(*ResolveWindowURL("./resources/error.html"),
            "file://" + cwd + "/./resources/error.html");
  EXPECT_FALSE(ResolveWindowURL("bad\x01url").has_value());
}

}  // namespace
}  // namespace bridge
