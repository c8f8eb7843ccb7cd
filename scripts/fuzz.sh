#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a
# bounded time: SECONDS_EACH (default 60) seconds, from seeds made of the
# test fixtures and the sample mailbox. The inputs that once broke a
# target (fuzz/regressions/<target>/) are replayed first. A crash or a
# broken invariant fails the run; its input is left in build/fuzz/findings
# to be added to fuzz/regressions.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${SECONDS_EACH:-60}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target module_fuzzer decoder_fuzzer charset_fuzzer

bin=build/fuzz/bin
work=build/fuzz/work
findings=build/fuzz/findings
rm -rf "$work"
mkdir -p "$work"/{module,decoder,charset} "$findings"

# The module's seeds: every fixture mailbox behind the three setting bytes
# (buffer size, break answers, read size) in a few combinations.
n=0
for box in tests/data/*.mbox tests/cli/data/*.mbox examples/*.mbox; do
  [ -f "$box" ] || continue
  for setting in '\000\000\000' '\000\001\003' '\003\002\017'; do
    n=$((n + 1))
    { printf "$setting"; cat "$box"; } > "$work/module/seed-$n"
  done
done
cp fuzz/seeds/decoder/* "$work/decoder/"
cp fuzz/seeds/charset/* "$work/charset/"

status=0
for target in module decoder charset; do
  fuzzer="$bin/${target}_fuzzer"
  regressions=(fuzz/regressions/$target/*)
  if [ -e "${regressions[0]}" ]; then
    echo "== $target: replaying ${#regressions[@]} regression inputs"
    "$fuzzer" "${regressions[@]}" >/dev/null 2>&1 || { "$fuzzer" "${regressions[@]}"; status=1; }
  fi
  echo "== $target: fuzzing for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -dict=fuzz/mailbox.dict -artifact_prefix="$findings/$target-" \
        -print_final_stats=1 "$work/$target" 2>"$work/$target.log"; then
    tail -n 40 "$work/$target.log"
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$work/$target.log" || true
done
exit $status
