/*
 * Checks the reaction to a tray double click with fake windows that record the calls made on them.
 * Windows are registered by id with a manager, and the handler is called without arguments, so it
 * has to find them through that manager.
 */
#include "core/pos/shell.h"

#include <gtest/gtest.h>

#include "core/pos/page/fake_window.h"
#include "pkg/base/log/memory_logger.h"
#include "pkg/tovarine/win_manager.h"

namespace pos::core {
namespace {

using testing::FakeWindow;

TEST(TrayDoubleClick, BringsTheWindowsBack) {
  static log::MemoryLogger lg;
  auto* wm = tovarine::newManager(&lg, nullptr);
  auto main = std::make_shared<FakeWindow>("main");
  wm->AddWindByID(main);
  onTrayDoubleClicked();  // before the login: show, restore and focus the main window
  EXPECT_EQ(main->Calls(), (std::vector<std::string>{"Show", "Restore", "Focus"}));

  auto secondary = std::make_shared<FakeWindow>("secondary");
  secondary->shown = false;
  secondary->minimized = true;
  wm->AddWindByID(secondary);
  // The first main window is closed before main2 is added under the same id, so the second click
  // must act on the replacement.
  auto main2 = std::make_shared<FakeWindow>("main");
  (void)wm->CloseWindows("main");
  main2->minimized = true;
  wm->AddWindByID(main2);
  onTrayDoubleClicked();
  // The secondary window is brought back but gets no Focus call; the focus goes to the main
  // window.
  EXPECT_EQ(secondary->Calls(), (std::vector<std::string>{"Show", "Restore"}));
  EXPECT_EQ(main2->Calls(), (std::vector<std::string>{"Restore", "Focus"}));
  (void)wm->CloseWindows("main");
  (void)wm->CloseWindows("secondary");
}

}  // namespace
}  // namespace pos::core
