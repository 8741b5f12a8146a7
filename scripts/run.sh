#!/usr/bin/env bash
# Installs dependencies, builds Quorvane into build/ and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQPDF_ROOT="$(scripts/build-qpdf.sh --prefix)"
cmake --build build -j "$(nproc)"

app=build/bundle/bin/quorvane
if [[ -x $app ]]; then
  exec "$app" "$@"
fi
echo "run.sh: the back end is built; the desktop shell is not built yet, so there is nothing to start."
