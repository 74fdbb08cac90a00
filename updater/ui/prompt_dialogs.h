// The dialogs that a worker thread asks the window showing for while it waits (prompt.h): the
// authentication dialog for a proxy's demand (WMU_PROXY_AUTHENTICATION) and the close-application
// dialog (WMU_CLOSE_APPLICATION). The windows show them modally on their own (the GUI) thread, in
// the order the requests arrive, one at a time.
#pragma once

#include <string>

#include "updater/core/message_queue.h"

namespace brelvo {

// Shows the dialog of a prompt request and answers it. False, with nothing shown, for any other
// message; a request whose asker no longer waits shows nothing.
bool AnswerPrompt(const ThreadMessage& message);

// CAuthenticationDlg: true after OK (the typed credentials are then in CSettings).
bool ShowAuthenticationDialog();

// CCloseApplicationDlg: false after Cancel, true once the application has gone.
bool ShowCloseApplicationDialog(const std::string& app_name, const std::string& app_path);

}  // namespace brelvo
