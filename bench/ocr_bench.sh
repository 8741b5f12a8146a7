#!/usr/bin/env bash
# Installs ocrmypdf (for this comparison only: it is no dependency of the product), builds the
# OCR benchmark and runs it: qvn-ocr against ocrmypdf on the same two cores.
# Usage: bench/ocr_bench.sh [build-dir] [pages]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build}
pages=${2:-20}

if ! command -v ocrmypdf >/dev/null; then
  if ((EUID != 0)); then
    echo "ocr_bench.sh: ocrmypdf is missing; run as root to install it" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt_opts=(-o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)
  apt-get "${apt_opts[@]}" update
  apt-get "${apt_opts[@]}" install -y --no-install-recommends ocrmypdf
fi

cmake --build "$build" --target ocr_bench
"$build/bench/ocr_bench" "$pages"
