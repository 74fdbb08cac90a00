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

# Runs a preset's suite; where it fails, the end of what each failed test printed (the first
# three) comes again after the summary, last in the output, where a reader of its tail sees it.
suite() {  # preset
  local rc=0 log="build/$1/Testing/Temporary"
  rm -f "$log/LastTestsFailed.log"
  ctest --preset "$1" -j "$jobs" || rc=$?
  [ "$rc" = 0 ] && return 0
  head -n 3 "$log/LastTestsFailed.log" 2>/dev/null | while IFS= read -r line; do
    local name=${line#*:}
    echo "test: the end of what $name printed:"
    awk -v head="Test: $name" '
      !on && index($0, head) && substr($0, index($0, head)) == head { on = 1; next }
      on && /^<end of output>$/ { exit }
      on { print }' "$log/LastTest.log" | tail -n 40
  done
  return "$rc"
}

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
suite "$preset"
echo "test: the $preset suite took $(since "$step")"

if [ "$sanitizers" = 1 ]; then
  step=$(date +%s)
  suite asan
  echo "test: the suite under the sanitizers took $(since "$step")"
fi
echo "test: $(since "$start") in all"
