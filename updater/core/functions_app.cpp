// CFunctions operations that read the settings: closing the application and the credentials.
#include <chrono>
#include <thread>

#include "updater/core/constants.h"
#include "updater/core/functions.h"
#include "updater/core/paths.h"
#include "updater/core/process_helpers.h"
#include "updater/core/settings.h"
#include "updater/core/text_helpers.h"
#include "updater/core/text_replace.h"

namespace brelvo {

namespace {

constexpr std::chrono::milliseconds kClosePoll{20};

}  // namespace

bool CFunctions::CloseApplication(const std::string& app_name, const std::string& path,
                                  CloseApplicationPrompt* prompt) const {
  std::string name = LowerCaseCopy(CPaths::GetFileName(path));
  std::string version;
  int platform_id = 0;
  int code = GetWindowsVersionName(version, platform_id);
  bool nt = code == kWindowsNt3 || code == kWindowsNt4;
  auto running = [&] { return nt ? FindProcessNT(name) : FindProcess(name); };
  if (!running()) return true;

  if (CSettings::GetInstance().GetRunMode() == kRunModeFull && prompt != nullptr) {
    return prompt->Run(app_name, path);
  }
  if (nt) {
    TerminateApplicationNT(name, true);
  } else {
    TerminateApplication(name, true);
  }
  // Ended processes take a moment to go; the update may go on only once they are gone and stay
  // gone (a watchdog may start the application again at once).
  auto deadline = std::chrono::steady_clock::now() + close_wait_;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kClosePoll);
  }
  std::this_thread::sleep_for(kClosePoll);
  return !running();
}

std::string CFunctions::ExpandCredentials(std::string_view text) const {
  const CSettings& s = CSettings::GetInstance();
  std::string out(text);
  ReplaceAll(out, kMarkerFtpUserName, s.GetFtpUserName());
  ReplaceAll(out, kMarkerFtpPassword, s.GetFtpPassword());
  ReplaceAll(out, kMarkerHttpUserName, s.GetHttpUserName());
  ReplaceAll(out, kMarkerHttpPassword, s.GetHttpPassword());
  return out;
}

}  // namespace brelvo
