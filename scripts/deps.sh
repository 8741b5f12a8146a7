#!/usr/bin/env bash
# Installs what building and testing Quorvane needs on Debian 12, then builds
# the bundled qpdf. Safe to run repeatedly: a second run changes nothing and
# touches no network when everything is already there.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Debian packages needed by the build, the tests and the qpdf build.
# Add new ones here, one group per line.
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libssl-dev libicu-dev nlohmann-json3-dev libzxcvbn-dev
  libjpeg-dev libturbojpeg0-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  poppler-utils
  # fetching and unpacking qpdf's source package
  dpkg-dev xz-utils gpgv
)

export DEBIAN_FRONTEND=noninteractive

# One dpkg-query for all: packages it doesn't know are simply not printed.
declare -A installed=()
while read -r pkg status; do
  if [[ "$status" == installed ]]; then installed[${pkg%%:*}]=1; fi
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for pkg in "${PACKAGES[@]}"; do
  [[ -n "${installed[$pkg]:-}" ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
  if ((EUID != 0)); then
    echo "deps.sh: missing packages (${missing[*]}); run as root to install them" >&2
    exit 1
  fi
  echo "deps.sh: installing ${missing[*]}"
  # Wait for a concurrent apt run instead of failing on its lock.
  apt_opts=(-o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)
  apt-get "${apt_opts[@]}" update
  apt-get "${apt_opts[@]}" install -y "${missing[@]}"
fi

scripts/build-qpdf.sh
