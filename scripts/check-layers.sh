#!/usr/bin/env bash
# Fails when a source file includes a header from a higher layer of src/. The layers, from
# the bottom: base; platform; pdf and clients; workflow; commands; app. The OCR worker stands
# on base alone.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

declare -A level=([base]=0 [platform]=1 [pdf]=2 [clients]=2 [workflow]=3 [commands]=4 [app]=5)
status=0

check() {  # check <file> <its level>
  local file=$1 own=$2 dir
  while IFS= read -r dir; do
    [[ -n "${level[$dir]+set}" ]] || continue
    if ((level[$dir] > own)); then
      echo "check-layers: $file includes $dir/, a higher layer" >&2
      status=1
    fi
  done < <(sed -nE 's@^[[:space:]]*#[[:space:]]*include[[:space:]]+"([a-z_]+)/.*@\1@p' "$file")
}

for dir in "${!level[@]}"; do
  [[ -d src/$dir ]] || continue
  while IFS= read -r -d '' file; do
    check "$file" "${level[$dir]}"
  done < <(find "src/$dir" -name '*.[ch]pp' -print0)
done
while IFS= read -r -d '' file; do
  check "$file" 0
done < <(find ocr_worker -name '*.[ch]pp' -print0)

exit $status
