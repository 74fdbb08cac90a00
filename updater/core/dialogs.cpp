#include "updater/core/dialogs.h"

#include <atomic>

#include "updater/core/test_reset.h"

namespace brelvo {

namespace {

std::atomic<UpdaterDialogs*> installed{nullptr};

UpdaterDialogs& Defaults() {
  static UpdaterDialogs* defaults = new UpdaterDialogs();
  return *defaults;
}

}  // namespace

void UpdaterDialogs::ShowError(const MessageDialogTexts&) {}
bool UpdaterDialogs::Confirm(const MessageDialogTexts&) { return true; }
void UpdaterDialogs::ShowInformation(const MessageDialogTexts&) {}
void UpdaterDialogs::SelectLanguage() {}
void UpdaterDialogs::RunProxySettings() {}
void UpdaterDialogs::RunRestore() {}
void UpdaterDialogs::RunLogViewer() {}
void UpdaterDialogs::ShowAbout() {}

UpdaterDialogs& GetUpdaterDialogs() {
  UpdaterDialogs* d = installed.load();
  return d != nullptr ? *d : Defaults();
}

void SetUpdaterDialogs(UpdaterDialogs* dialogs) {
  static const bool registered = [] {
    RegisterResetForTests([] { installed.store(nullptr); });
    return true;
  }();
  (void)registered;
  installed.store(dialogs);
}

}  // namespace brelvo
