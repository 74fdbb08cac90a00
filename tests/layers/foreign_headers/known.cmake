# Planted: one pair that is still included (it passes) and one that no longer is (it fails).
set(known_includes "tools/peer.cpp <sys/socket.h>" "tools/gone.cpp <unistd.h>")
