#include "../process/update_process.h"
