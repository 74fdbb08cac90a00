// Planted: a header of the operating system, quoted.
#include "unistd.h"
