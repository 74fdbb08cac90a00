// The dialog that closes the running application before the installation: it asks every process
// that runs the application's executable (matched by its full path, current user only) to close,
// counts 60 seconds down in its text and progress bar, checks once a second whether the
// application has gone, and ends it by force at the end of the count or on "End now".
#pragma once

#include <QProgressBar>
#include <QTimer>
#include <chrono>
#include <string>

#include "updater/ui/banner_dialog.h"
#include "updater/ui/transparent_bitmap.h"

namespace brelvo {

inline constexpr int kIdEndNowButton = 1098;
inline constexpr int kIdCloseCancelButton = 1043;

class CCloseApplicationDlg : public CBannerDialog {
 public:
  static constexpr int kSeconds = 60;
  static constexpr std::chrono::milliseconds kTick{1000};

  // `app_name` is shown (the text of IDS_CLOSEAPPLICATION_APPLICATION when empty); `app_path`
  // is the full path of the application's executable.
  CCloseApplicationDlg(const std::string& app_name, const std::string& app_path);

  // DoModal (CBannerDialog): IDOK once the application has gone (it closed, or it was ended on
  // "End now" or at the end of the count), IDCANCEL after Cancel or Escape (the close request
  // already sent stays sent). The close request is sent when the dialog is shown.

  // Shortens the one-second tick (tests).
  void SetTickForTests(std::chrono::milliseconds tick) { tick_ = tick; }

  int SecondsLeft() const { return seconds_left_; }
  QProgressBar* ProgressBar() const { return progress_; }
  CTransparentIcon* IconControl() const { return icon_; }
  const std::string& ApplicationName() const { return app_name_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnTick();
  void EndNow();
  void ShowCountdown();

  std::string app_name_;
  std::string app_path_;
  int seconds_left_ = kSeconds;
  std::chrono::milliseconds tick_ = kTick;
  bool started_ = false;
  QTimer timer_;
  QProgressBar* progress_ = nullptr;
  CTransparentIcon* icon_ = nullptr;
};

}  // namespace brelvo
