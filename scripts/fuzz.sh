#!/usr/bin/env bash
# Fuzzes the readers of outside input with libFuzzer, each target for a while, starting from
# a copy of its committed corpus (tests/fuzz/corpus/, which is never written to).
#
#   scripts/fuzz.sh <json|base64|client_table|vault|images_only|cut|count|all> [seconds] [libFuzzer options...]
#
# Builds in build-fuzz-clang/ with clang, ASan and UBSan. Inputs found along the way go to
# build-fuzz-clang/fuzz/<target>/corpus, crashes to build-fuzz-clang/fuzz/<target>/, logs
# beside them. Exits non-zero when a target crashed, leaked, hung or broke a property.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

TARGETS=(json base64 client_table vault images_only cut count)
# GCC 12's <expected> needs a clang that announces C++20 concepts in full, which Debian 12's
# default clang 14 does not.
CLANG_VERSION=19
BUILD=build-fuzz-clang

usage() {
  echo "usage: $0 <${TARGETS[*]// /|}|all> [seconds] [libFuzzer options...]" >&2
  exit 2
}
(($# >= 1)) || usage
which=$1
seconds=${2:-60}
shift $(($# >= 2 ? 2 : 1))
[[ "$seconds" =~ ^[0-9]+$ ]] || usage
if [[ "$which" == all ]]; then
  run=("${TARGETS[@]}")
elif [[ " ${TARGETS[*]} " == *" $which "* ]]; then
  run=("$which")
else
  usage
fi

cc=clang-$CLANG_VERSION
cxx=clang++-$CLANG_VERSION
runtime=$("$cc" -print-resource-dir 2>/dev/null)/lib/linux/libclang_rt.fuzzer-x86_64.a || true
if ! command -v "$cxx" >/dev/null || [[ ! -f "$runtime" ]]; then
  if ((EUID != 0)); then
    echo "fuzz.sh: needs clang-$CLANG_VERSION and libclang-rt-$CLANG_VERSION-dev; run as root to install them" >&2
    exit 1
  fi
  echo "fuzz.sh: installing clang-$CLANG_VERSION and libclang-rt-$CLANG_VERSION-dev"
  export DEBIAN_FRONTEND=noninteractive
  apt_opts=(-o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)
  apt-get "${apt_opts[@]}" update
  apt-get "${apt_opts[@]}" install -y "clang-$CLANG_VERSION" "libclang-rt-$CLANG_VERSION-dev"
fi

qpdf_root=$(scripts/build-qpdf.sh --prefix)
if [[ ! -f "$qpdf_root/.quorvane-complete" ]]; then
  scripts/build-qpdf.sh
fi

# Coverage instrumentation for the whole tree, so that libFuzzer sees the libraries' branches
# and not only the target's; the sanitizers are on everywhere for the same reason.
instrument="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQPDF_ROOT="$qpdf_root" -DQUORVANE_SANITIZE=ON -DQUORVANE_BENCH=OFF \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="$instrument" -DCMAKE_CXX_FLAGS="$instrument" >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target "${run[@]/#/libfuzzer_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for name in "${run[@]}"; do
  work=$BUILD/fuzz/$name
  rm -rf "$work/corpus"
  mkdir -p "$work/corpus"
  cp tests/fuzz/corpus/"$name"/* "$work/corpus/"
  echo "== $name: ${seconds}s"
  status=0
  "$BUILD/tests/fuzz/libfuzzer_$name" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$work/" "$@" "$work/corpus" \
    >"$work/log" 2>&1 || status=$?
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' \
    "$work/log" || true
  echo "corpus: $(find "$work/corpus" -type f | wc -l) files"
  if ((status != 0)); then
    failed+=("$name")
    echo "fuzz.sh: $name failed (exit $status); see $work/log and the crash-* file beside it" >&2
    grep -m1 -B2 -A30 -E '^==[0-9]+==ERROR|runtime error|property broken|deadly signal' \
      "$work/log" >&2 || tail -n 40 "$work/log" >&2
  fi
done

if ((${#failed[@]})); then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: ${#run[@]} targets, no failure"
