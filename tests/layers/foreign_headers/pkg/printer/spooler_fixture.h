// Planted: a fixture header that includes a header of the operating system.
#pragma once
#include <sys/socket.h>
