# Sourced by the run commands. build_programs [target...]: configures the Release build
# (build/release) and builds only the programs that the program folder holds, plus the targets
# given, with every core of the machine; no test and no benchmark is built.
build_programs() {
  cmake --preset release >/dev/null
  local targets=(pos proxy-sim "$@")
  # The updater is part of the program folder once its target exists.
  if ninja -C build/release -t targets all 2>/dev/null | grep -q '^brelvo:'; then
    targets+=(brelvo)
  fi
  cmake --build --preset release -j "$(nproc)" --target "${targets[@]}"
}
