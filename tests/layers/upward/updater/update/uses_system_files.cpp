// Planted: two headers of file access around the platform layer, and one that is allowed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
