// `Brelvo -restore` after the backups of release 1 were deleted: the restore changes nothing,
// records nothing as restored and shows the "Can't copy file" box; once the backups are back, a
// second restore brings release 1 back. The dialogs run on an X display of their own, driven as a
// user would.
#include <gmock/gmock.h>

#include <thread>

#include "tests/updater_runs/runs_fixture.h"
#include "tests/x_display.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RestoreRuns : public UpdaterRuns {
 protected:
  void SetUp() override {
    UpdaterRuns::SetUp();
    display_ = std::make_unique<XDisplay>();
    folder_->SetEnv("DISPLAY", display_->Name());
    folder_->SetEnv("QT_QPA_PLATFORM", "xcb");
  }

  // Opens the restore dialog and presses Restore; its window.
  std::string OpenAndRestore() {
    pid_ = folder_->Start({"-restore"}, "update/Brelvo");
    auto window = display_->WaitForWindow(pid_, 20s);
    EXPECT_TRUE(window.has_value()) << "no restore dialog";
    if (!window) return "";
    EXPECT_TRUE(
        display_->Click(*window, DialogMiddleX(124, 50), DialogMiddleY(110, 14)));  // Restore
    return *window;
  }
  // Presses Close until the dialog takes it (once the restore has ended); whether Brelvo ended
  // with 0.
  bool Close(const std::string& window) {
    for (int i = 0; i < 100; ++i) {
      (void)display_->Click(window, DialogMiddleX(182, 50), DialogMiddleY(110, 14));
      if (auto end = folder_->WaitEnd(pid_, 200ms)) return end->Exited(0);
    }
    return false;
  }

  std::unique_ptr<XDisplay> display_;
  pid_t pid_ = -1;
};

TEST_F(RestoreRuns, RestoreWithoutItsBackupsChangesNothingAndWorksOnceTheyAreBack) {
  Offer(Release2());
  Serve();
  WriteSettings("hidden");
  const auto release_1 = ReadTree(App());
  ASSERT_TRUE(Brelvo().status.Exited(0));
  ASSERT_EQ(Bytes(App() / "data.txt"), "release 2\n") << Log();
  const auto release_2 = ReadTree(App());
  const std::string settings = Bytes(Update() / "updater.ini");
  const std::string sections = Bytes(Update() / ("sections_" + name_ + ".xml"));
  ASSERT_THAT(settings, ::testing::HasSubstr("VERSION=2.0.0.0"));

  const fs::path backups = UpdaterTemp() / "rollback";
  const fs::path aside = Dir() / "backups-aside";
  ASSERT_TRUE(fs::exists(backups));
  fs::copy(backups, aside, fs::copy_options::recursive);
  fs::remove_all(backups);

  std::string dialog = OpenAndRestore();
  ASSERT_FALSE(dialog.empty());
  std::string box;
  for (int i = 0; i < 200 && box.empty(); ++i) {
    for (const std::string& w : display_->Windows(pid_)) {
      if (w != dialog) box = w;
    }
    if (box.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(box.empty()) << "no error box";
  EXPECT_EQ(display_->Title(box), "Can't copy file");
  ASSERT_TRUE(display_->Key(box, "Return"));
  EXPECT_TRUE(Close(dialog));
  EXPECT_EQ(ReadTree(App()), release_2) << "the files of release 2 are untouched";
  EXPECT_EQ(Bytes(Update() / "updater.ini"), settings) << "the version stays";
  EXPECT_EQ(Bytes(Update() / ("sections_" + name_ + ".xml")), sections);

  fs::copy(aside, backups, fs::copy_options::recursive);
  dialog = OpenAndRestore();
  ASSERT_FALSE(dialog.empty());
  for (int i = 0; i < 400 && Bytes(App() / "data.txt") != "release 1\n"; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(Close(dialog));
  EXPECT_EQ(ReadTree(App()), release_1) << "byte for byte";
  EXPECT_THAT(Bytes(Update() / "updater.ini"), ::testing::HasSubstr("VERSION=1.0.0.0"));
}

}  // namespace
}  // namespace corvane::testing
