#!/usr/bin/env bash
# Runs the document-tools benchmark. Ghostscript, its only extra need, is installed here
# (not by deps.sh) and only when missing.
# Usage: bench/tools.sh [build-dir]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build}

if ! command -v gs >/dev/null; then
  if ((EUID != 0)); then
    echo "tools.sh: ghostscript is missing; run as root to install it" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y ghostscript ||
    { apt-get -o DPkg::Lock::Timeout=600 update &&
      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y ghostscript; }
fi

cmake --build "$build" --target tools_bench
"$build/bench/tools_bench"
