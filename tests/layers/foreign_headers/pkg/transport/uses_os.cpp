// Planted: an operating-system header outside platform/.
#include <sys/socket.h>
