#!/usr/bin/env bash
# Applies the project's .clang-format to every C++ file, or with --check fails on the first
# file that differs. The formatter is pinned: another major version lays code out otherwise.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

FORMAT=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$FORMAT" >/dev/null; then
  echo "format.sh: $FORMAT not found; run scripts/deps.sh" >&2
  exit 1
fi

mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- \
  'src/*.[ch]pp' 'tests/*.[ch]pp' 'ocr_worker/*.[ch]pp' 'bench/*.[ch]pp')

if [[ "${1:-}" == --check ]]; then
  "$FORMAT" --dry-run --Werror "${files[@]}"
  echo "format.sh: ${#files[@]} files follow .clang-format"
else
  "$FORMAT" -i "${files[@]}"
fi
