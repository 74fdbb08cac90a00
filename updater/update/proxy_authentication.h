// The question the HTTP transfer asks when a proxy wants credentials that the settings lack: the
// user interface answers it with its authentication dialog.
#pragma once

namespace brelvo {

class ProxyAuthenticationPrompt {
 public:
  virtual ~ProxyAuthenticationPrompt() = default;

  // Asks the user for the proxy user name and password and returns when the dialog has ended.
  // On OK it stores them with CSettings::SetProxyUserName and SetProxyPassword (and in the
  // settings file when the user asked for that); on Cancel it changes nothing. Called on the
  // thread that opens the transfer (a task thread, never the interface's own thread), only when
  // the run mode is not "hidden"; the transfer reads both values from CSettings afterwards.
  virtual void Ask() = 0;
};

}  // namespace brelvo
