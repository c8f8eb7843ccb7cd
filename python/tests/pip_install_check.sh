#!/usr/bin/env bash
# `pip install ./python` as the README gives it, into a folder of its own:
# the package works from there, the build ran with the machine's cores
# (XMBOX_BUILD_JOBS unset), and the source tree holds afterwards exactly
# what it held before (no build/, no xmbox.egg-info/).
#
#   pip_install_check.sh PYTHON SOURCE_DIR WORK_DIR
set -euo pipefail
python=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
unset XMBOX_BUILD_JOBS
# Everything under python/ but bytecode caches, which importing leaves.
tree() { (cd "$source" && find python -name __pycache__ -prune -o -print | sort); }
tree >"$work/before"
cd "$work"
# On at most 4 of the cores this process may use (a shared machine's
# builds go on beside it): the build must take as many jobs as there are.
cores=$("$python" -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:4])))')
taskset -c "$cores" "$python" -m pip install -v --no-index --no-build-isolation --break-system-packages \
  --target "$work/target" "$source/python" >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log" >&2; exit 1; }
tree >"$work/after"
diff "$work/before" "$work/after"
grep -q "xmbox: building in .* with $(taskset -c "$cores" nproc) jobs" "$work/pip.log"
test "$(PYTHONPATH=$work/target "$python" -c '
import sys, xmbox
with xmbox.open(sys.argv[1]) as box:
    print(sum(1 for _ in box))' "$source/examples/sample.mbox")" = 37
echo "pip install check passed"
