#!/usr/bin/env bash
# Builds the qpdf that Quorvane bundles and links: 12.2.0 from Debian's source
# package (Debian 12 ships 11.3, which lacks options the engine relies on).
# Static libqpdf, OpenSSL crypto, with the changes in scripts/qpdf-patches/; the program
# carries its own copies of every library but glibc. Installed into a cache prefix outside
# the checkout and reused until the build options change.
#
#   scripts/build-qpdf.sh            build unless the prefix is complete
#   scripts/build-qpdf.sh --prefix   print the install prefix and exit
#
# QUORVANE_CACHE moves the cache (default ~/.cache/quorvane);
# QUORVANE_JOBS sets the build parallelism (default: nproc).
set -euo pipefail

QPDF_VERSION=12.2.0
QPDF_SOURCE_VERSION=12.2.0-1
SOURCE_SUITE=trixie
SOURCES_FILE=/etc/apt/sources.list.d/qvn-trixie-src.sources
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg

CMAKE_OPTIONS=(
  -G Ninja
  -DCMAKE_BUILD_TYPE=Release
  # The qpdf program links libqpdf statically so the bundled copy stands alone.
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_STATIC_LIBS=ON
  # qpdf forces its object library to non-PIC; keep the archive usable in
  # shared objects too.
  -DCMAKE_C_FLAGS=-fPIC
  -DCMAKE_CXX_FLAGS=-fPIC
  -DUSE_IMPLICIT_CRYPTO=OFF
  -DREQUIRE_CRYPTO_OPENSSL=ON
  -DDEFAULT_CRYPTO=openssl
  -DBUILD_DOC=OFF
  -DINSTALL_MANUAL=OFF
  -DINSTALL_EXAMPLES=OFF
  -DINSTALL_CMAKE_PACKAGE=ON
  -DINSTALL_PKGCONFIG=ON
  -DCMAKE_INSTALL_LIBDIR=lib
)
# Only what gets installed; qpdf's test programs and examples are never built.
BUILD_TARGETS=(libqpdf qpdf fix-qdf zlib-flate)
INSTALL_COMPONENTS=(dev cli)

# Our changes to qpdf's source, applied in name order; they are part of the build's identity.
patch_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/qpdf-patches
patches=("$patch_dir"/*.patch)
options_hash=$( {
  printf '%s\n' "$QPDF_SOURCE_VERSION" "${CMAKE_OPTIONS[@]}" "${BUILD_TARGETS[@]}" static-program
  cat "${patches[@]}"
} | sha256sum | cut -c1-10)
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
cache=${QUORVANE_CACHE:-$home/.cache/quorvane}
prefix=$cache/qpdf-$QPDF_VERSION-$options_hash
stamp=$prefix/.quorvane-complete

if [[ "${1:-}" == --prefix ]]; then
  echo "$prefix"
  exit 0
elif (($#)); then
  echo "usage: $0 [--prefix]" >&2
  exit 2
fi

log() { echo "build-qpdf.sh: $*" >&2; }

[[ -f "$stamp" ]] && exit 0

mkdir -p "$cache"
# One build at a time per cache; a waiting run finds the stamp afterwards.
exec 9>"$cache/.qpdf.lock"
flock 9
[[ -f "$stamp" ]] && exit 0

for tool in cmake ninja c++ pkg-config dpkg-source flock patch; do
  command -v "$tool" >/dev/null || { log "$tool is missing; run scripts/deps.sh"; exit 1; }
done

# The archive address comes from this machine's own apt configuration, so the
# source package is fetched from the same mirror as everything else.
archive_uri() {
  local file=/etc/apt/sources.list.d/debian.sources uri
  if [[ -r $file ]]; then
    # First stanza whose Suites name this release itself (not -security).
    uri=$(awk -v rel="$1" '
      BEGIN { RS = ""; FS = "\n" }
      {
        u = ""; s = 0
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", $i); split($i, a, /[ \t]+/); u = a[1] }
          if ($i ~ /^Suites:/) { n = split($i, b, /[ \t]+/); for (j = 2; j <= n; j++) if (b[j] == rel) s = 1 }
        }
        if (u != "" && s) { print u; exit }
      }' "$file")
  fi
  if [[ -z "${uri:-}" && -r /etc/apt/sources.list ]]; then
    uri=$(awk -v rel="$1" '
      $1 == "deb" {
        i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) == rel) { print $i; exit }
      }' /etc/apt/sources.list)
  fi
  [[ -n "${uri:-}" ]] || return 1
  echo "$uri"
}

ensure_source_index() {
  local codename uri wanted
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  uri=$(archive_uri "$codename") || {
    log "no Debian archive for '$codename' found in the apt sources"
    exit 1
  }
  # deb-src only: apt never considers trixie binaries for installation.
  wanted="Types: deb-src
URIs: $uri
Suites: $SOURCE_SUITE
Components: main
Signed-By: $KEYRING"
  local changed=0
  if [[ "$(cat "$SOURCES_FILE" 2>/dev/null)" != "$wanted" ]]; then
    printf '%s\n' "$wanted" >"$SOURCES_FILE"
    changed=1
  fi
  local sources
  sources=$(apt-cache showsrc --only-source qpdf 2>/dev/null || true)
  if ((changed)) || ! grep -qx "Version: $QPDF_SOURCE_VERSION" <<<"$sources"; then
    log "updating the $SOURCE_SUITE source index"
    # Refresh only this entry and leave every other list as it is.
    apt-get -o Acquire::Retries=3 \
      -o Dir::Etc::sourcelist="$SOURCES_FILE" -o Dir::Etc::sourceparts=- \
      -o APT::Get::List-Cleanup=0 update
  fi
}

if ((EUID != 0)); then
  log "qpdf is not built yet; run as root (it adds an apt source)"
  exit 1
fi
ensure_source_index

work=$(mktemp -d "$cache/qpdf-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt downloads as _apt; let it write here instead of falling back to root.
id _apt >/dev/null 2>&1 && chown _apt "$work"

log "fetching qpdf $QPDF_SOURCE_VERSION source"
(cd "$work" && apt-get -o Acquire::Retries=3 source "qpdf=$QPDF_SOURCE_VERSION")
src=$work/qpdf-$QPDF_VERSION
[[ -f $src/CMakeLists.txt ]] || { log "unpacked source not found at $src"; exit 1; }
for change in "${patches[@]}"; do
  log "applying $(basename "$change")"
  patch -p1 --forward --batch -d "$src" <"$change"
done

jobs=${QUORVANE_JOBS:-$(nproc)}
cmake -S "$src" -B "$work/build" "${CMAKE_OPTIONS[@]}" -DCMAKE_INSTALL_PREFIX="$prefix"
start=$(date +%s)
cmake --build "$work/build" -j "$jobs" --target "${BUILD_TARGETS[@]}"
log "compiled in $(($(date +%s) - start)) s with -j$jobs"

# The program is linked again with its libraries (OpenSSL's libcrypto, zlib, libjpeg and the
# C++ runtime) copied in: the engine starts it many times for one document, and loading and
# relocating those shared libraries was a third of a short run. glibc stays shared, so that
# OpenSSL can still load its legacy provider (RC4, for old encrypted files).
(cd "$work/build" &&
  c++ -O3 -DNDEBUG qpdf/CMakeFiles/qpdf.dir/qpdf.cc.o -o qpdf/qpdf libqpdf/libqpdf.a \
    -Wl,-Bstatic -lz -ljpeg -lcrypto -Wl,-Bdynamic -static-libstdc++ -static-libgcc -ldl -pthread)

# Stage first and move into place, so a prefix is either complete or absent.
stage=$work/stage
for component in "${INSTALL_COMPONENTS[@]}"; do
  DESTDIR=$stage cmake --install "$work/build" --component "$component"
done
staged=$stage$prefix

# The engine depends on these behaving exactly so; refuse a build that doesn't.
# Every output is read whole before it is tested: under pipefail, a reader that stops
# early (head, grep -q) kills a producer that writes more with SIGPIPE, and the check
# then fails, or passes, by chance.
verify() {
  local qpdf=$staged/bin/qpdf out=$work/check.pdf version libs encryption json
  version=$("$qpdf" --version)
  [[ ${version%%$'\n'*} == "qpdf version $QPDF_VERSION" ]] ||
    { log "unexpected version: ${version%%$'\n'*}"; return 1; }
  libs=$(ldd "$qpdf")
  if grep -Eq 'libqpdf|libcrypto|libstdc' <<<"$libs"; then
    log "qpdf links a shared libqpdf, libcrypto or libstdc++"; return 1
  fi
  "$qpdf" --empty --encrypt --user-password=u --owner-password=o --bits=256 -- "$out"
  "$qpdf" --requires-password "$out" ||
    { log "encrypted output opens without a password"; return 1; }
  encryption=$("$qpdf" --show-encryption --password=u "$out")
  grep -q 'R = 6' <<<"$encryption" ||
    { log "--show-encryption does not report R = 6"; return 1; }
  json=$("$qpdf" --json --json-key=encrypt --password=u "$out")
  grep -Eq '"bits": *256' <<<"$json" && grep -Eq '"method": *"AESv3"' <<<"$json" ||
    { log "encryption is not AES-256: $json"; return 1; }
  [[ -f $staged/lib/libqpdf.a && -f $staged/lib/cmake/qpdf/qpdfConfig.cmake ]] ||
    { log "static library or CMake package missing from the install"; return 1; }
}
verify
log "qpdf $QPDF_VERSION verified"

printf '%s\n' "$QPDF_SOURCE_VERSION" "${CMAKE_OPTIONS[@]}" >"$staged/.quorvane-complete"
rm -rf "$prefix"
mv "$staged" "$prefix"
log "installed into $prefix"
