#!/usr/bin/env bash
# Builds the station, lays out its program folder in out/station and starts pos there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev -j "$(nproc)"
rm -rf out/station
cmake --install build/dev --prefix out/station
cd out/station
exec ./pos "$@"
