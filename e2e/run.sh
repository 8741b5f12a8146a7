#!/usr/bin/env bash
# Runs the end-to-end tests: a virtual display and a D-Bus session with an unlocked Secret
# Service of their own, so nothing of the machine's desktop is touched.
set -euo pipefail
self=$(realpath "${BASH_SOURCE[0]}")
cd "$(dirname "$self")"

if [[ -z "${QVN_E2E_SESSION:-}" ]]; then
  [[ -d node_modules ]] || npm ci --no-audit --no-fund
  export QVN_E2E_SESSION=1
  exec dbus-run-session -- "$self" "$@"
fi

# A throwaway password unlocks (and first creates) the session's login keyring.
eval "$(printf 'quorvane-test' | gnome-keyring-daemon --unlock --components=secrets | sed 's/^/export /')"

display=$(( 90 + RANDOM % 400 ))
Xvfb ":$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=":$display"
for _ in $(seq 50); do
  [[ -e "/tmp/.X11-unix/X$display" ]] && break
  sleep 0.1
done

if (($#)); then
  node --test --test-concurrency=1 "$@"
else
  node --test --test-concurrency=1 tests/
fi
