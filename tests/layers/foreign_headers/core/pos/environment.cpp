// Planted: the C form of a standard header, which brings in setenv and the like.
#include <stdlib.h>
