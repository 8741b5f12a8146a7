#!/usr/bin/env bash
# Checks ui/ and e2e/ with ESLint and Prettier, changing no file. The e2e tests are checked
# with the interface's packages: run after npm ci in ui/ (scripts/build-ui.sh does it).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
(cd ui && npm run --silent lint)
