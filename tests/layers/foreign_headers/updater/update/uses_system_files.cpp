// Planted: headers of file access around the platform layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
