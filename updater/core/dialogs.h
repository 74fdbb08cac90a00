// The modal dialogs that the start-up, the tool modes and the update process show. The interface
// library provides them and the program's entry point passes them to the application object;
// without them (hidden and check-only runs, no display) nothing is shown and every call gives the
// answer of a run that asks nobody.
#pragma once

#include <string>

#include "platform/registry_store.h"
#include "updater/core/functions.h"

namespace brelvo {

// The texts of a message dialog (error, confirmation, information), all from the language pack
// or the caller: the window caption, the heading, the explanation, the more-information text
// (error dialog only) and the texts of the first and the second button (empty: no such button).
struct MessageDialogTexts {
  std::string caption;
  std::string heading;
  std::string explanation;
  std::string more;
  std::string first_button;
  std::string second_button;
};

// Each method shows its dialog modally, with no owner, on the calling thread and returns when it
// closes. Calls come from the main thread during the start-up and the tool modes, and from the
// update process's thread during a run (with a graphical interface that is the same thread).
class UpdaterDialogs {
 public:
  virtual ~UpdaterDialogs() = default;

  // The error dialog (the parameter error of the start-up).
  virtual void ShowError(const MessageDialogTexts& texts);
  // The confirmation dialog; true when the first button (Yes) closed it. The default is Yes, as a
  // run without dialogs answers every question.
  virtual bool Confirm(const MessageDialogTexts& texts);
  // The information dialog (before a restart of the system).
  virtual void ShowInformation(const MessageDialogTexts& texts);

  // The language choice: sets the chosen language in CSettings and writes it as [UPDATER]
  // language into the settings file in use (CRunState). The default leaves the language as it is.
  virtual void SelectLanguage();

  // The tool modes' dialogs: proxy settings, restore of an earlier version (which puts registry
  // values back in `registry`), log viewer.
  virtual void RunProxySettings();
  virtual void RunRestore(platform::RegistryStore& registry);
  virtual void RunLogViewer();

  // The about box of a run.
  virtual void ShowAbout();

  // The close-application dialog that the update process shows on its own thread (an event
  // action), or null: the application is then ended without asking. The default has none.
  virtual CloseApplicationPrompt* CloseApplicationDialog();
};

}  // namespace brelvo
