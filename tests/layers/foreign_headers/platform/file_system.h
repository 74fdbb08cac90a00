// Passes: platform/ includes the operating system, and is not followed.
#pragma once
#include <fcntl.h>
#include <unistd.h>
