#!/usr/bin/env bash
# Installs everything the build, the tools and the tests need. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang clang-16 libclang-rt-16-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libsqlitecpp-dev libcpp-httplib-dev libcurl4-openssl-dev
  nlohmann-json3-dev libyaml-cpp-dev libspdlog-dev libfmt-dev libssl-dev
  libarchive-dev libminizip-dev zlib1g-dev libpugixml-dev uuid-dev libproxy-dev
  libcups2-dev cups cups-bsd qt6-base-dev qt6-webengine-dev libboost1.81-dev tinyproxy clang-format
  chromium python3-pyftpdlib nginx-light apache2-utils unzip openssl procps iproute2 xxd xvfb xauth xdotool strace
  libglib2.0-bin
  fonts-wqy-microhei
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from another package source that already carries npm.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node packages of the tools (the desktop runtime stand-in); no browser download.
for dir in tools/*/; do
  if [ -f "$dir/package-lock.json" ]; then
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done
