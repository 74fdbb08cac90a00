#include "updater/core/paths.h"
#include "updater/ui/log_viewer_dlg.h"
