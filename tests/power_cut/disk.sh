#!/usr/bin/env bash
# A disk that keeps only what was flushed, for the power-cut tests of both programs.
#
#   disk.sh make DIR SIZE_MB    an ext4 image DIR/disk.img, mounted at DIR/disk with delayed
#                               allocation kept honest (noauto_da_alloc) and the journal
#                               committed only when a program flushes (commit=600)
#   disk.sh cut DIR             the power goes: what the image holds now (what reached the
#                               disk) is copied, the disk is unmounted and the copy is mounted
#                               at DIR/disk in its place, its journal replayed, as at the next
#                               start. The caller has ended (and reaped) every process that
#                               wrote to it.
#   disk.sh save DIR            keeps what the disk holds now (all of it flushed first), so that
#                               later runs can start again from it
#   disk.sh load DIR            puts what save kept back in place of the disk, mounted as before
#   disk.sh check DIR           shows that the disk is such a disk: a file written and not
#                               flushed is lost at a cut, a flushed one is kept
#   disk.sh clean DIR           unmounts the disk and removes DIR
#   disk.sh selftest DIR        make, check and clean: the suite's own test of this disk
#
# Exits with 77 (a skipped test) where no loop device can be mounted here (not root, no loop
# driver); with 1 on any other failure. Only a short writeback interval of the machine keeps
# data older than its expiry (30 s by default): cut within that time of the writes.
set -euo pipefail
self=$(readlink -f "$0")
verb=${1:-}
dir=${2:-}
[ -n "$verb" ] && [ -n "$dir" ] || { echo "usage: disk.sh make|cut|save|load|check|clean DIR [SIZE_MB]" >&2; exit 2; }
opts=noauto_da_alloc,commit=600

skip() { echo "disk.sh: $*: skipped" >&2; exit 77; }

mount_image() {  # image mount-point
  mount -o "loop,$opts" "$1" "$2"
}

case "$verb" in
  make)
    size=${3:-128}
    [ "$(id -u)" = 0 ] || skip "not root"
    command -v mkfs.ext4 >/dev/null || skip "no mkfs.ext4"
    [ -e /dev/loop-control ] || skip "no loop devices"
    mkdir -p "$dir/disk"
    truncate -s "${size}M" "$dir/disk.img"
    mkfs.ext4 -q -F -i 4096 "$dir/disk.img"
    mount_image "$dir/disk.img" "$dir/disk" 2>"$dir/mount.err" || skip "mount: $(cat "$dir/mount.err")"
    ;;
  cut)
    # A moment for the writes that were in flight when the processes ended to reach the image.
    sleep 0.2
    cp --sparse=always "$dir/disk.img" "$dir/cut.img"
    umount "$dir/disk"
    mv "$dir/cut.img" "$dir/disk.img"
    mount_image "$dir/disk.img" "$dir/disk"
    ;;
  save)
    sync -f "$dir/disk"
    sleep 0.2
    cp --sparse=always "$dir/disk.img" "$dir/saved.img"
    ;;
  load)
    umount "$dir/disk"
    cp --sparse=always "$dir/saved.img" "$dir/disk.img"
    mount_image "$dir/disk.img" "$dir/disk"
    ;;
  check)
    d="$dir/disk"
    printf 'lost' >"$d/unflushed"
    printf 'kept' >"$d/flushed.tmp"
    # Flushed as the programs flush: the file, renamed, then its folder.
    python3 - "$d" <<'PY'
import os, sys
d = sys.argv[1]
fd = os.open(os.path.join(d, "flushed.tmp"), os.O_RDONLY); os.fsync(fd); os.close(fd)
os.rename(os.path.join(d, "flushed.tmp"), os.path.join(d, "flushed"))
fd = os.open(d, os.O_RDONLY); os.fsync(fd); os.close(fd)
PY
    "$self" cut "$dir"
    kept=$(cat "$d/flushed" 2>/dev/null || true)
    lost=$(cat "$d/unflushed" 2>/dev/null || true)
    rm -f "$d/flushed" "$d/unflushed"
    if [ "$kept" != kept ] || [ "$lost" = lost ]; then
      echo "disk.sh: the disk is not faithful: flushed file holds '$kept', unflushed '$lost'" >&2
      exit 1
    fi
    ;;
  clean)
    if mountpoint -q "$dir/disk" 2>/dev/null; then umount "$dir/disk" || umount -l "$dir/disk"; fi
    rm -rf "$dir"
    ;;
  selftest)
    trap '"$self" clean "$dir"' EXIT
    "$self" make "$dir" 32
    "$self" check "$dir"
    ;;
  *)
    echo "disk.sh: unknown verb $verb" >&2
    exit 2
    ;;
esac
