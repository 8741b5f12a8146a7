#!/usr/bin/env bash
# Fails when a source file includes a header from a higher layer of src/. The layers, from
# the bottom: base; platform; pdf and clients; workflow; commands; app. The OCR worker stands
# on base alone, and on the bounded load (pdf/bounded.hpp), which needs nothing but base and qpdf.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

declare -A level=([base]=0 [platform]=1 [pdf]=2 [clients]=2 [workflow]=3 [commands]=4 [app]=5)
status=0

check() {  # check <file> <its level> [a header it may include from above]
  local file=$1 own=$2 allowed=${3:-} dir
  while IFS= read -r dir; do
    [[ -n "${level[$dir]+set}" ]] || continue
    if ((level[$dir] > own)); then
      echo "check-layers: $file includes $dir/, a higher layer" >&2
      status=1
    fi
  done < <(grep -vF "#include \"$allowed\"" "$file" | sed -nE 's@^[[:space:]]*#[[:space:]]*include[[:space:]]+"([a-z_]+)/.*@\1@p')
}

for dir in "${!level[@]}"; do
  [[ -d src/$dir ]] || continue
  while IFS= read -r -d '' file; do
    check "$file" "${level[$dir]}"
  done < <(find "src/$dir" -name '*.[ch]pp' -print0)
done
while IFS= read -r -d '' file; do
  check "$file" 0 pdf/bounded.hpp
done < <(find ocr_worker -name '*.[ch]pp' -print0)

exit $status
