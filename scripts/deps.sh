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
  # the pinned C++ formatter that the tests check
  clang-format-14
  poppler-utils
  # kept font programs: read with FreeType, subset with HarfBuzz
  libfreetype-dev libharfbuzz-dev
  # OCR worker: recognition, its English and French data, page rendering
  libtesseract-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-fra libleptonica-dev libpoppler-cpp-dev
  # desktop shell: Qt 6 with its web engine and web channel, the Secret Service client
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-webengine-dev-tools
  libqt6webenginecore6-bin qtkeychain-qt6-dev
  # Qt's own texts (dialog buttons) in the interface's languages
  qt6-translations-l10n
  # end-to-end tests: a virtual display, a session bus and a keyring
  xvfb xauth dbus gnome-keyring libsecret-tools
  # fetching and unpacking qpdf's source package
  dpkg-dev xz-utils gpgv
)

# The web interface builds with Node.js 20 and npm; the machine image usually has them, and
# Debian's own are only the fallback (installing those over another Node.js would replace it).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  PACKAGES+=(nodejs npm)
fi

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
