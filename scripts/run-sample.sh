#!/usr/bin/env bash
# Installs what the build lacks, builds xmbox (the default preset) and lists
# the bundled sample mailbox.
# Extra arguments go to `xmbox list`, e.g. --format json.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target xmbox_cli >/dev/null
exec build/default/bin/xmbox list "$@" examples/sample.mbox
