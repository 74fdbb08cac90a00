// Planted: a task that asks for a window by a call queued into updater/ui.
#include "updater/ui/gui_prompts.h"
