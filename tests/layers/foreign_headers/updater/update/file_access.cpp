// Planted: file access around the platform layer, in three spellings.
#include <sys/dir.h>
#include <sys/fcntl.h>

#include "fcntl.h"
