// Planted: iconv is in the C library; only platform/ uses it.
#include <iconv.h>
