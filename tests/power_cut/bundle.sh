#!/usr/bin/env bash
# The station's front-end bundle across a power cut (the disk of disk.sh keeps only what was
# flushed). The power goes at moments of a release check that downloads, unpacks and marks a
# bundle ready, after that check's exit, at moments of the next start that swaps the bundle in,
# and after that start's exit; a moment is the n-th file call of the station under its resource
# folder (the fault seam's SIGKILL), found from a traced run. After each cut the station starts
# again on the disk that remains and must serve one whole bundle, old or new, byte for byte; a
# check that reported success is followed by the new bundle, and so is a swap that completed.
#
#   bundle.sh DRIVER WORKDIR     DRIVER: the bundle_driver program
#
# Exits with 77 (skipped) where disk.sh cannot make its disk (not root, no loop device).
set -euo pipefail
driver=$(readlink -f "$1")
work=$2
here=$(dirname "$(readlink -f "$0")")
disk="$here/disk.sh"

rm -rf "$work"
mkdir -p "$work"
"$disk" make "$work/probe" 16 || exit $?  # 77 where no such disk can be made
"$disk" clean "$work/probe"

ref="$work/ref"
srv="$work/srv"
mkdir -p "$ref/v7" "$ref/v8" "$srv/client/v1/public/new"
# The bundle in use (a few files) and the next one (some hundreds, in folders, of many sizes).
printf '<html>7</html>' >"$ref/v7/index.html"
mkdir -p "$ref/v7/assets" && printf 'run(7)' >"$ref/v7/assets/app.js"
python3 - "$ref/v8" <<'PY'
import os, random, sys
root = sys.argv[1]
open(os.path.join(root, "index.html"), "w").write("<html>8</html>")
for d in range(12):
    folder = os.path.join(root, "assets", "part%02d" % d)
    os.makedirs(folder)
    for f in range(25):
        with open(os.path.join(folder, "f%02d.js" % f), "wb") as out:
            out.write(random.Random(d * 100 + f).randbytes((d * 25 + f) * 97 % 20000 + 1))
PY
tar -C "$ref/v8" -czf "$srv/web-8.tar.gz" .
sha=$(sha256sum "$srv/web-8.tar.gz" | cut -d' ' -f1)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '{"version":"5.3.1.8","posPageUrl":"http://127.0.0.1:%s/web-8.tar.gz","posPageSha256":"%s"}' \
  "$port" "$sha" >"$srv/client/v1/public/new/version"
python3 -m http.server --bind 127.0.0.1 --directory "$srv" "$port" >"$work/http.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true; "$disk" clean "$work/disk" 2>/dev/null || true' EXIT
url="http://127.0.0.1:$port/client/v1/public/new/version"
for _ in $(seq 100); do
  python3 -c "import urllib.request; urllib.request.urlopen('$url')" 2>/dev/null && break
  sleep 0.1
done

d="$work/disk/disk"
res="$d/pos/resources"
notes="$work/moments.txt"
: >"$notes"
failures=0

# A fresh disk holding the installation: dist = v7 and its status, flushed.
install() {
  "$disk" clean "$work/disk" 2>/dev/null || true
  "$disk" make "$work/disk" 96 >/dev/null
  mkdir -p "$res"
  cp -a "$ref/v7" "$res/dist"
  printf '{"ready":{},"now":{"version":"7"}}' >"$res/status.json"
  sync -f "$res/status.json"
}

# Runs the driver; with a moment N > 0 it is killed at its N-th file call below the resources.
run() {  # moment verb [url]
  local n=$1
  shift
  if [ "$n" -gt 0 ]; then
    # (The shell's note that the driver was killed is not wanted.)
    { CORVANE_FAULT_ROOTS="$res" CORVANE_FAULT_AT="$n" CORVANE_FAULT_ERROR=SIGKILL \
      "$driver" "$@" "$res" ${url:+"$url"} 2>>"$work/driver.log"; } 2>/dev/null || true
  else
    "$driver" "$@" "$res" ${url:+"$url"} 2>>"$work/driver.log"
  fi
}
check_run() { url=$url run "$1" check; }
start_run() { url="" run "$1" start; }

# The file calls of a whole run, one per line ("<n>\t<call>\t<path>").
trace() {  # verb
  rm -f "$work/trace"
  if [ "$1" = check ]; then
    CORVANE_FAULT_ROOTS="$res" CORVANE_FAULT_TRACE="$work/trace" "$driver" check "$res" "$url" 2>>"$work/driver.log"
  else
    CORVANE_FAULT_ROOTS="$res" CORVANE_FAULT_TRACE="$work/trace" "$driver" start "$res" 2>>"$work/driver.log"
  fi
  wc -l <"$work/trace"
}

# Which bundle the station serves now: v7, v8 or "broken".
served() {
  for v in v7 v8; do
    if diff -r --no-dereference "$ref/$v" "$res/dist" >/dev/null 2>&1; then echo "$v"; return; fi
  done
  echo broken
}

# After a cut: the next start serves a whole bundle (`want`: "v7|v8" or one of them).
expect() {  # label want
  local got
  if ! start_run 0; then got="no bundle"; else got=$(served); fi
  printf '%s: served %s\n' "$1" "$got" >>"$notes"
  if ! [[ "$got" =~ ^($2)$ ]]; then
    printf 'FAIL %s: served %s, want %s\n' "$1" "$got" "$2" | tee -a "$notes" >&2
    failures=$((failures + 1))
  fi
}

describe() { sed -n "${1}p" "$work/trace" | cut -f2- | sed "s|$res/||" | tr '\t' ' '; }

# Moments of the release check: spread over its calls, and each call from the ready mark on.
install
total=$(trace check)
ready=$(grep -n $'\trename\t.*status.json$' "$work/trace" | tail -1 | cut -d: -f1)
cp "$work/trace" "$work/check.trace"
# The calls of the download but its writes (some of those are among the spread calls), the
# renames and the tree's flush, the calls from the ready mark's temporary file on, and calls
# spread over the download and the unpacking.
marks=$(grep -n -E $'\t(syncfs|rename)\t|^[0-9]+\t[^w][a-z]*\t.*/download' "$work/check.trace" |
  cut -d: -f1 | tr '\n' ' ')
moments=$(python3 -c "t,r=$total,$ready; m=[int(x) for x in '$marks'.split()]; \
print(' '.join(map(str, sorted(set(m + list(range(1, t + 1, max(1, t // 16))) + list(range(max(1, r - 4), t + 1)))))))")
for n in $moments; do
  install
  check_run "$n"
  cp "$work/check.trace" "$work/trace"
  what=$(describe "$n")
  "$disk" cut "$work/disk"
  # From the flush of the folder after the ready mark's rename on, the mark is on the disk.
  if [ "$n" -gt $((ready + 1)) ]; then want=v8; else want='v7|v8'; fi
  expect "check cut at call $n of $total ($what)" "$want"
done
install
check_run 0
"$disk" cut "$work/disk"
expect "check cut after its exit with success" v8

# Moments of the start that swaps the prepared bundle in.
install
check_run 0
total=$(trace start)
cp "$work/trace" "$work/start.trace"
for n in $(seq 1 "$total"); do
  install
  check_run 0
  start_run "$n"
  cp "$work/start.trace" "$work/trace"
  what=$(describe "$n")
  "$disk" cut "$work/disk"
  expect "start cut at call $n of $total ($what)" 'v7|v8'
  # And the start after that one brings the new bundle in.
  expect "  the start after it" v8
done
install
check_run 0
start_run 0
"$disk" cut "$work/disk"
expect "start cut after its exit" v8

cat "$notes"
[ "$failures" = 0 ] || { echo "bundle.sh: $failures cuts left no whole bundle" >&2; exit 1; }
