#!/usr/bin/env bash
# Builds and runs every test: installs what is missing, then the native
# suite (with the Python package's pytest suite), the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# the reader library under ThreadSanitizer,
# the 32-bit Linux build (-m32), the 32-bit Windows build under wine, the
# fixture mailboxes through each build's command (scripts/compare-builds.sh),
# and each fuzz target for a bounded time (FUZZ_SECONDS, default 60).
#   scripts/test.sh                 everything
#   scripts/test.sh default ...     only the given presets, no fuzzing
# JOBS overrides the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
presets=("$@")
fuzz=false
if [ "${#presets[@]}" -eq 0 ]; then
  presets=(default sanitize tsan linux32 win32)
  fuzz=true
fi
scripts/setup.sh --all
for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
  # A CI machine's disk is small: the sanitizer builds are the largest and
  # nothing after them needs their trees.
  if [ "${CI:-}" = true ]; then
    case $preset in sanitize | tsan) rm -rf "build/$preset" ;; esac
  fi
  if [ "$preset" = default ]; then
    # The Python package's pytest suite ran above (a pytest that collects
    # nothing exits 5 and fails it); fail too when it was not there, as when
    # pybind11 is missing and the package is off.
    echo "== python"
    ctest --preset default -N -L python | grep -q "Total Tests: [1-9]" ||
      { echo "the Python package's tests were not built" >&2; exit 1; }
  fi
done
# The 32-bit builds' command reads every fixture mailbox as the native one.
others=()
for preset in "${presets[@]}"; do
  case $preset in linux32 | win32) others+=("$preset") ;; esac
done
if [[ " ${presets[*]} " == *" default "* ]] && [ "${#others[@]}" -gt 0 ]; then
  echo "== compare-builds"
  scripts/compare-builds.sh "${others[@]}"
fi
if $fuzz; then
  echo "== fuzz"
  SECONDS_EACH=${FUZZ_SECONDS:-60} JOBS=$jobs scripts/fuzz.sh
fi
