#!/usr/bin/env bash
# Builds the station's programs (Release), lays out its program folder in out/station and runs it
# there with the proxy-service simulator, a private cupsd (when run as root) and the desktop
# runtime stand-in; the sample front end binds the station, logs in, forwards a request and prints
# a job. Windows are shown when DISPLAY is set, else they run headless (see the screenshots).
# Every peer it starts ends with it: Ctrl-C, SIGTERM, the tray's "退出" or `out/station/pos -stop`.
# Every address it uses is on loopback: the build points the version service there
# (POS_CHECK_UPDATE_URL in CMakePresets.json) and the runtime's browser looks up no other name.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/release-build.sh
bash scripts/install-deps.sh
build_programs
rm -rf out/station
cmake --install build/release --prefix out/station >/dev/null
exec node tools/sample-frontend/demo.mjs out/station
