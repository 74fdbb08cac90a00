#include "updater/update/update_info.h"
