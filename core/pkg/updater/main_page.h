// The release checks' road to the main page: the window "main" of the window manager.
#pragma once

#include "core/pkg/updater/check_update.h"

namespace pos::updater {

// Sends a page event with a text payload, without a callback, to the window "main" of the
// process-wide window manager; does nothing when there is no manager or no main window. Send
// errors are ignored.
MainPageSender MainWindowSender();

}  // namespace pos::updater
