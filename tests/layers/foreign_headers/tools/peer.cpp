// Passes: the pair is on the list of known includes.
#include <sys/socket.h>
