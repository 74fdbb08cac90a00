// Planted: headers of the C library that the old list of the operating system missed.
#include <getopt.h>
#include <syscall.h>
#include <wait.h>
