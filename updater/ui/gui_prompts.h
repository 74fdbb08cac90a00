// The dialogs that other threads ask for (the install task closing the application, a transfer
// meeting a 407): they run on the GUI thread while the asking thread waits. The GUI thread itself
// never waits for another thread here.
#pragma once

#include <functional>
#include <string>

#include "updater/core/functions.h"
#include "updater/update/proxy_authentication.h"

namespace brelvo {

// Runs `work` on the GUI thread (the QApplication's) and returns its result; on the GUI thread
// itself it runs at once. Another thread waits until it has run, or returns `fallback` when the
// application is gone or its event loop has ended before it ran. Never call it from another
// thread while the GUI thread waits without limit for that thread.
bool RunOnGuiThread(const std::function<bool()>& work, bool fallback);

// The close-application dialog as CFunctions' prompt of run mode "full":
//   CFunctions::GetInstance().SetCloseApplicationPrompt(&prompt);
// Run shows CCloseApplicationDlg on the GUI thread and is false only after Cancel (or when the
// interface is gone).
class QtCloseApplicationPrompt : public CloseApplicationPrompt {
 public:
  bool Run(const std::string& app_name, const std::string& app_path) override;
};

// Shows CAuthenticationDlg on the GUI thread for a transfer whose proxy asked for credentials;
// true after OK (the new values are then in CSettings), false after Cancel or when the interface
// is gone. May be called from any thread.
bool AskProxyCredentials();

// The authentication dialog as the transfers' prompt for a proxy's 407:
//   CInternet::GetInstance().SetProxyAuthenticationPrompt(&prompt);
// Ask runs AskProxyCredentials while the transfer's thread waits.
class QtProxyAuthenticationPrompt : public ProxyAuthenticationPrompt {
 public:
  void Ask() override { AskProxyCredentials(); }
};

}  // namespace brelvo
