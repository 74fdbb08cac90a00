/*
 * Do-nothing defaults that let callers use one path with or without a display: the void calls
 * return at once, Confirm reports consent, and no close prompt is offered.
 */
#include "updater/core/dialogs.h"

namespace brelvo {

void UpdaterDialogs::ShowError(const MessageDialogTexts&) {}
bool UpdaterDialogs::Confirm(const MessageDialogTexts&) { return true; }
void UpdaterDialogs::ShowInformation(const MessageDialogTexts&) {}
void UpdaterDialogs::SelectLanguage() {}
void UpdaterDialogs::RunProxySettings() {}
void UpdaterDialogs::RunRestore(platform::RegistryStore&) {}
void UpdaterDialogs::RunLogViewer() {}
void UpdaterDialogs::ShowAbout() {}
CloseApplicationPrompt* UpdaterDialogs::CloseApplicationDialog() { return nullptr; }

}  // namespace brelvo
