#!/usr/bin/env bash
# Checks the formatting, then builds and runs every test: the default preset,
# the Windows editions cross-built and tested under Wine (which runs the
# default preset's real-process tests against the Windows console), the
# ASan+UBSan preset, then a short libFuzzer run of every fuzz target.
# Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=30

scripts/install-deps.sh

# Sanitizer findings must fail the run and say where they happened.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Every C++ source of the project, as .clang-format wants it; first, so that a
# formatting slip fails before any build starts.
check_format() {
  echo "=== clang-format"
  local files=()
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard \
      -- '*.cpp' '*.h' '*.inl')
  else
    mapfile -t files < <(find . -path ./build -prune -o -type f \
      \( -name '*.cpp' -o -name '*.h' -o -name '*.inl' \) -print)
  fi
  clang-format --dry-run -Werror "${files[@]}"
  echo "format: ${#files[@]} files clean"
}

build_and_test() {
  local preset=$1
  echo "=== preset ${preset}: configure, build, test"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" --output-on-failure -j2
}

work_dir=$(mktemp -d)
trap 'rm -rf "$work_dir"' EXIT
# Every test process of the run, of every part, claims its ports here, so
# that none is handed out twice (tests/support/Ports.h); runs side by side
# on one machine may share a directory given from outside.
export ZORVIK_TEST_PORTS="${ZORVIK_TEST_PORTS:-$work_dir/ports}"

run_fuzz_target() {
  local target=$1
  local name=${target#fuzz_}
  local corpus="$work_dir/corpus-$name"
  local artifacts="build/fuzz/artifacts/$name"
  local log="$work_dir/$target.log"
  mkdir -p "$corpus" "$artifacts"
  # The seeds are copied: libFuzzer adds what it finds to its first corpus dir.
  if [[ -d "fuzz/corpus/$name" ]]; then
    cp -R "fuzz/corpus/$name/." "$corpus/"
  else
    echo "note: no seed corpus fuzz/corpus/$name; starting empty"
  fi
  echo "--- fuzzing $target for ${FUZZ_SECONDS} s"
  if ! "build/fuzz/fuzz/$target" -max_total_time="$FUZZ_SECONDS" \
      -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "FAILED: $target (artifacts in $artifacts)"
    return 1
  fi
  tail -n 2 "$log"
}

fuzz_all() {
  echo "=== preset fuzz: configure, build, run"
  cmake --preset fuzz
  cmake --build --preset fuzz
  local targets=()
  local path
  for path in build/fuzz/fuzz/fuzz_*; do
    [[ -f "$path" && -x "$path" ]] && targets+=("$(basename "$path")")
  done
  if ((${#targets[@]} == 0)); then
    echo "note: no fuzz targets were built"
    return 0
  fi
  local target
  for target in "${targets[@]}"; do
    run_fuzz_target "$target"
  done
  echo "fuzz: ${#targets[@]} targets ran clean"
}

windows_part() {
  echo "=== Windows: cross-builds, then the tests under Wine"
  local start=$SECONDS
  tests/windows/run-tests.sh
  echo "windows: $((SECONDS - start)) s"
}

check_format
build_and_test default
windows_part
build_and_test asan
fuzz_all
echo "all tests passed"
