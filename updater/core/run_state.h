// Facts of one run that a later phase needs: the settings file in use and whether the updater
// closed the application.
#pragma once

#include <atomic>
#include <string>

namespace brelvo {

// Run state. The settings file is set once at start-up before other threads run; the
// application-closed flag may be set by any thread and is read by the finishing step.
class CRunState {
 public:
  // The one record, made on the first call (empty settings file, flag false).
  static CRunState& GetInstance();

  // Full path of the settings file that this run reads and writes back into.
  void SetSettingsFile(const std::string& path) { settings_file_ = path; }
  std::string GetSettingsFile() const { return settings_file_; }

  // Whether the updater asked the application's processes to close or ended them.
  void SetApplicationClosed(bool closed) { application_closed_ = closed; }
  bool GetApplicationClosed() const { return application_closed_; }

  CRunState(const CRunState&) = delete;
  CRunState& operator=(const CRunState&) = delete;

 private:
  CRunState() = default;

  std::atomic<bool> application_closed_{false};
  std::string settings_file_;
};

}  // namespace brelvo
