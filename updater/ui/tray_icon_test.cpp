/*
 * Drives a TrayIcon without a system tray and reads what it would show from its State() record.
 * Time comes from a ManualClock, so animation steps and balloon time-outs happen only inside
 * Advance(), and values can be checked to the millisecond. The last test calls BuiltInPicture
 * directly and checks which numbers give a picture.
 */
#include "updater/ui/tray_icon.h"

#include <gtest/gtest.h>

#include "updater/ui/pictures.h"
#include "updater/ui/qt_test_app.h"
#include "updater/ui/tray_manual_clock.h"
#include "updater/ui/tray_pictures.h"

namespace brelvo {
namespace {

TEST(TrayIcon, WithoutATrayHostTheStateTracksAnimationTooltipAndBalloons) {
  testing::TestApplication();
  testing::ManualClock clock;
  TrayIcon tray(clock, /*use_system_tray=*/false);
  std::vector<std::string> shown;
  tray.SetBalloonFallback([&](const std::string& title, const std::string& text) {
    shown.push_back(title + "|" + text);
  });
  tray.Create(0, 109, LoadWindowIcon(), "Welcome to Updater!");
  EXPECT_TRUE(tray.State().visible);
  EXPECT_EQ(tray.State().tooltip, "Welcome to Updater!");

  tray.SetIconList(kIconDownloadFirst, kIconDownloadLast);
  tray.Animate(std::chrono::milliseconds(300));
  std::vector<int> frames{tray.State().icon};
  for (int i = 0; i < 5; ++i) {
    clock.Advance(300);
    frames.push_back(tray.State().icon);
  }
  // Animate shows the first frame at once, before time moves. Five steps of 300 ms then run
  // through the list of four, 117 to 120, and start again at 117.
  EXPECT_EQ(frames, (std::vector<int>{117, 118, 119, 120, 117, 118}));
  tray.StopAnimation();
  clock.Advance(3000);
  // Ten periods pass without a step, and stopping leaves the last frame in place.
  EXPECT_EQ(tray.State().icon, 118);
  tray.SetIcon(kIconDone);
  EXPECT_EQ(tray.State().icon, kIconDone);

  // The tray's limit, never inside a surrogate pair.
  tray.SetTooltipText(std::string(200, 'x'));
  EXPECT_EQ(tray.State().tooltip.size(), 127u);
  // 126 letters and an emoji of two UTF-16 units make 128. A cut at 127 would split the pair, so
  // the whole emoji goes.
  tray.SetTooltipText(std::string(126, 'x') + "\xF0\x9F\x98\x80");
  EXPECT_EQ(tray.State().tooltip, std::string(126, 'x'));

  tray.ShowBalloon("Downloading files...", "Updater notification", kBalloonInfo, 10);
  ASSERT_EQ(tray.State().balloons.size(), 1u);
  EXPECT_EQ(tray.State().balloons[0].timeout_seconds, 10);
  EXPECT_EQ(shown, (std::vector<std::string>{"Updater notification|Downloading files..."}));
  EXPECT_FALSE(tray.State().balloon_shown) << "the fallback shows it";

  tray.HideIcon();
  EXPECT_FALSE(tray.State().visible);
}

// A balloon that the tray shows itself stays for its time-out; a new one takes its place and its
// time; hiding the icon takes it away.
TEST(TrayIcon, ABalloonStaysForItsTimeOut) {
  testing::TestApplication();
  testing::ManualClock clock;
  TrayIcon tray(clock, /*use_system_tray=*/false);
  int gone = 0;
  QObject::connect(&tray, &TrayIcon::BalloonGone, [&] { ++gone; });
  tray.Create(0, 109, LoadWindowIcon(), "Updater");
  tray.ShowBalloon("Installing...", "Updater notification", kBalloonInfo, 10);
  clock.Advance(4000);
  tray.ShowBalloon("You are ready!", "Updater notification", kBalloonInfo, 10);
  // The second balloon came at 4000 ms, so it is due at 14000. This stops at 13999, past the first
  // one's end at 10000, and the replaced balloon has sent no signal.
  clock.Advance(9999);
  EXPECT_TRUE(tray.State().balloon_shown);
  EXPECT_EQ(gone, 0);
  clock.Advance(1);
  EXPECT_FALSE(tray.State().balloon_shown);
  EXPECT_EQ(gone, 1);
  clock.Advance(20'000);
  EXPECT_EQ(gone, 1);

  tray.ShowBalloon("Rolling back changes...", "Updater notification", kBalloonInfo, 10);
  tray.HideIcon();
  EXPECT_FALSE(tray.State().balloon_shown);
  clock.Advance(20'000);
  EXPECT_EQ(gone, 1) << "it went with the icon";
}

TEST(TrayPictures, EveryNumberedPictureIsDrawnAndOthersAreNot) {
  testing::TestApplication();
  // The single numbers and both ends of each animation range; 129 is the first number past the
  // last range.
  for (int id : {106, 110, 111, 112, 116, 117, 120, 121, 128, 139, 141, 142, 163}) {
    EXPECT_FALSE(BuiltInPicture(id, QSize(32, 32)).isNull()) << id;
  }
  EXPECT_TRUE(BuiltInPicture(129, QSize(32, 32)).isNull());
}

}  // namespace
}  // namespace brelvo
