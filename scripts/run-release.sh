#!/usr/bin/env bash
# Runs the release chain from an installed program folder for a person to watch: builds the
# programs (Release) and the next build of the station, lays out out/release (the program folder
# in out/release/pos), serves the next release from nginx and lets the station find it; Brelvo
# closes the station, installs the release and starts the new station. With --full the updater
# runs its wizard (real under DISPLAY; driven by itself and pictured when headless). Every peer it
# starts ends with it: Ctrl-C, SIGTERM or the tray's "退出".
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/release-build.sh
bash scripts/install-deps.sh
build_programs pos_next
exec node tools/release-chain/run.mjs build/release out/release "$@"
