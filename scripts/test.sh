#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (PRESET picks the build: ci, the
# default, or asan, dev).
#
# With SANITIZERS=1 (what CI runs), the same suite runs after the plain one under the address and
# undefined-behaviour sanitizers (build/asan), on machines with at least 6 cores; on fewer it is
# skipped, with a line that says so. Both builds come first, one after the other, each on all the
# cores: a build beside a suite slows the suite more than it gains.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths below the clone count relative to it in the compiler cache, so a clone in any folder
# finds the objects that earlier builds of the same sources left there.
export CCACHE_BASEDIR="$PWD"
preset=${PRESET:-ci}
jobs=${JOBS:-$(nproc)}
start=$(date +%s)
since() { echo "$(($(date +%s) - $1)) s"; }

bash scripts/install-deps.sh
bash scripts/check-format.sh

step=$(date +%s)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
echo "test: the $preset build took $(since "$step")"

sanitizers=0
if [ "${SANITIZERS:-0}" = 1 ] && [ "$preset" != asan ]; then
  if [ "$jobs" -ge 6 ]; then
    sanitizers=1
    step=$(date +%s)
    cmake --preset asan >/dev/null
    cmake --build --preset asan -j "$jobs"
    echo "test: the build under the sanitizers took $(since "$step")"
  else
    echo "test: skipped the suite under the sanitizers: $jobs cores, it runs on 6 or more"
  fi
fi

step=$(date +%s)
ctest --preset "$preset" -j "$jobs"
echo "test: the $preset suite took $(since "$step")"

if [ "$sanitizers" = 1 ]; then
  step=$(date +%s)
  ctest --preset asan -j "$jobs"
  echo "test: the suite under the sanitizers took $(since "$step")"
fi
echo "test: $(since "$start") in all"
