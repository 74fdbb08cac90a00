# Sourced by the run commands. build_programs [target...]: configures the Release build
# (build/release) and builds only the programs that the program folder holds (the station, the
# updater, the proxy simulator), plus the targets given, with every core of the machine; no test
# and no benchmark is built.
build_programs() {
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target pos brelvo proxy-sim "$@"
}
