#!/usr/bin/env bash
# Builds and runs every test of the given presets; by default the native
# suite, then the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer. The others: linux32 (-m32) and win32
# (mingw-w64, run under wine). JOBS overrides the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
presets=("$@")
[ "${#presets[@]}" -gt 0 ] || presets=(default sanitize)
for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
