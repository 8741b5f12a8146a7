#!/usr/bin/env bash
# Runs a command inside a D-Bus session of its own whose Secret Service is an unlocked,
# empty keyring, so tests never touch the user's keyring.
set -euo pipefail
if [[ -z "${QVN_KEYRING_SESSION:-}" ]]; then
  export QVN_KEYRING_SESSION=1
  exec dbus-run-session -- "$(realpath "$0")" "$@"
fi
export HOME=$(mktemp -d)
trap 'rm -rf "$HOME"' EXIT
eval "$(printf 'quorvane-test' | gnome-keyring-daemon --unlock --components=secrets | sed 's/^/export /')"
"$@"
