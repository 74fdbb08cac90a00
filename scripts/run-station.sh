#!/usr/bin/env bash
# Builds the station, lays out its program folder in out/station and runs it there with the
# proxy-service simulator, a private cupsd (when run as root) and the desktop runtime stand-in;
# the sample front end binds the station, logs in, forwards a request and prints a job.
# Windows are shown when DISPLAY is set, else they run headless (see the screenshots).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev -j "$(nproc)"
rm -rf out/station
cmake --install build/dev --prefix out/station
exec node tools/sample-frontend/demo.mjs out/station
