#!/usr/bin/env bash
# Builds the web interface into ui/dist, installing its packages from the lock file first
# when they are missing or older than the lock.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../ui"
if [[ ! -d node_modules || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi
npm run build
