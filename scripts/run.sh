#!/usr/bin/env bash
# Installs dependencies, builds Quorvane into build/ and starts it. Without a display (a
# server, a container) it starts under a virtual one.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh
scripts/build-ui.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQPDF_ROOT="$(scripts/build-qpdf.sh --prefix)" -DQUORVANE_APP=ON
cmake --build build -j "$(nproc)" --target quorvane

app=build/bundle/bin/quorvane
# Qt WebEngine's sandbox cannot run as root.
if ((EUID == 0)); then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec "$app" "$@"
fi
echo "run.sh: no display; starting Quorvane under Xvfb"
exec xvfb-run -a -s "-screen 0 1280x900x24" "$app" "$@"
