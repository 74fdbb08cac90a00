// Planted: reaches <sys/socket.h> through the fixture.
#include "spooler_fixture.h"
