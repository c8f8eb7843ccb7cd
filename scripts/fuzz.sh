#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs them all at
# the same time, each with its share of the cores, so that a new target
# does not lengthen the run:
#   scripts/fuzz.sh          SECONDS_EACH (default 60) seconds, as CI runs it
#   scripts/fuzz.sh --long   LONG_SECONDS (default 3600) seconds, for a deep run
# JOBS (default: all cores) is shared out among the targets. Seeds come from
# fuzz/seeds/<target> and, for the mailbox targets, from the test fixtures
# and the sample mailbox. The inputs that once broke a target
# (fuzz/regressions/<target>/) are replayed first. A crash or a broken
# invariant fails the run; its input is left in build/fuzz/findings, to be
# added to fuzz/regressions. A long run keeps its corpus in
# build/fuzz/corpus/<target> and goes on from it next time.
set -euo pipefail
cd "$(dirname "$0")/.."

long=0
if [ "${1:-}" = "--long" ]; then long=1; fi
if [ $long = 1 ]; then seconds=${LONG_SECONDS:-3600}; else seconds=${SECONDS_EACH:-60}; fi
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
targets=(module hostile_host render decoder charset decompress parallel_reading)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target "${targets[@]/%/_fuzzer}"

bin=build/fuzz/bin
work=build/fuzz/work
findings=build/fuzz/findings
if [ $long = 1 ]; then corpus=build/fuzz/corpus; else corpus=$work/corpus; rm -rf "$work"; fi
mkdir -p "$work" "$findings"
for target in "${targets[@]}"; do mkdir -p "$corpus/$target"; done

# The module's seeds: every fixture mailbox behind the four setting bytes
# (buffer size, break answers, read size, extraction sample) in a few
# combinations. The hostile host's: every fixture followed by its script,
# which is read from the end: zero bytes are a plain host, the others a
# few hostile ones. Fixtures above 64 KiB (the git patch series) are left
# out: libFuzzer grows its inputs up to the largest seed, and every input
# would cost that much.
n=0
for box in tests/data/*.mbox tests/cli/data/*.mbox examples/*.mbox; do
  [ -f "$box" ] || continue
  [ "$(wc -c <"$box")" -le 65536 ] || continue
  for setting in '\000\000\000\000' '\000\001\003\001' '\003\002\017\102'; do
    n=$((n + 1))
    { printf "$setting"; cat "$box"; } > "$corpus/module/seed-$n"
  done
  for script in fuzz/seeds/hostile_host/*.script; do
    n=$((n + 1))
    { cat "$box"; head -c 64 /dev/zero; cat "$script"; } > "$corpus/hostile_host/seed-$n"
  done
  # The parallel reading's: the seven choice bytes (jobs, step, messages
  # an instance reads, first cut, windows, runs and intake) in a few
  # combinations.
  for choice in '\001\020\000\000\000\000\000' '\006\144\000\003\000\000\001' \
                '\000\045\000\000\205\310\002'; do
    n=$((n + 1))
    { printf "$choice"; cat "$box"; } > "$corpus/parallel_reading/seed-$n"
  done
done
for target in render decoder charset decompress parallel_reading; do
  cp fuzz/seeds/$target/* "$corpus/$target/"
done

dictionary() {
  case $1 in
    render) echo fuzz/render.dict ;;
    decompress) echo fuzz/compressed.dict ;;
    *) echo fuzz/mailbox.dict ;;
  esac
}

status=0
for target in "${targets[@]}"; do
  fuzzer="$bin/${target}_fuzzer"
  regressions=(fuzz/regressions/$target/*)
  if [ -e "${regressions[0]}" ]; then
    echo "== $target: replaying ${#regressions[@]} regression inputs"
    "$fuzzer" "${regressions[@]}" >/dev/null 2>&1 || { "$fuzzer" "${regressions[@]}"; status=1; }
  fi
done
[ $status = 0 ] || exit $status

# Each target's share of the cores: with more than one, libFuzzer's fork
# mode runs that many workers on one corpus.
share=$((jobs / ${#targets[@]}))
[ $share -ge 1 ] || share=1
pids=()
for target in "${targets[@]}"; do
  workers=()
  [ $share -gt 1 ] && workers=(-fork="$share")
  echo "== $target: fuzzing for ${seconds}s on $share worker(s)"
  "$bin/${target}_fuzzer" "${workers[@]}" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=4096 -dict="$(dictionary "$target")" \
      -artifact_prefix="$findings/$target-" -print_final_stats=1 \
      "$corpus/$target" >"$work/$target.log" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if ! wait "${pids[$i]}"; then
    echo "== $target: FAILED"
    tail -n 40 "$work/$target.log"
    status=1
  fi
  echo "== $target: $(ls "$corpus/$target" | wc -l) inputs in the corpus"
  grep -E '^stat::number_of_executed_units|^Done|^#[0-9]+: cov|INFO: fork: ' "$work/$target.log" |
    tail -n 2 || true
done
exit $status
