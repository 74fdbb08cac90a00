/*
 * Turns a prompt message into a modal dialog and hands its yes or no to the request, blocking the
 * calling thread until the dialog closes.
 */
#include "updater/ui/prompt_dialogs.h"

#include "updater/core/prompt.h"
#include "updater/core/thread_messages.h"
#include "updater/ui/authentication_dlg.h"
#include "updater/ui/close_application_dlg.h"
#include "updater/ui/dialog_results.h"

namespace brelvo {

bool AnswerPrompt(const ThreadMessage& message) {
  const PromptRequest* request = PromptOf(message);
  if (request == nullptr) return false;
  // Still returns true, since the message was a prompt and is thereby handled.
  if (!request->Open()) return true;
  if (message.message == WMU_CLOSE_APPLICATION) {
    request->Answer(ShowCloseApplicationDialog(request->AppName(), request->AppPath()));
  } else {
    request->Answer(ShowAuthenticationDialog());
  }
  return true;
}

bool ShowAuthenticationDialog() {
  CAuthenticationDlg dlg;
  return dlg.DoModal() == IDOK;
}

bool ShowCloseApplicationDialog(const std::string& app_name, const std::string& app_path) {
  CCloseApplicationDlg dlg(app_name, app_path);
  // Any result but IDCANCEL counts as yes.
  return dlg.DoModal() != IDCANCEL;
}

}  // namespace brelvo
