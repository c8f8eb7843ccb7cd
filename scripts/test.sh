#!/usr/bin/env bash
# Builds and runs every test: the native suite, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer. JOBS limits the
# parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
for preset in default sanitize; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
