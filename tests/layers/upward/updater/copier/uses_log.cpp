// Planted: the copier, a program of its own, uses the runtime services of the updater.
#include "updater/core/log.h"
