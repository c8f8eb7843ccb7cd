#!/usr/bin/env bash
# Every fixture mailbox through the xmbox command of each build: the trace
# (with the default input buffer and with the smallest, so that refills
# fall elsewhere) and every message split out must be byte for byte the
# native build's, and so must the rows listed (but for line ends). Run after scripts/test.sh has built the presets named
# (default: linux32 win32; the native `default` build is the reference).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
builds=("$@")
[ "${#builds[@]}" -gt 0 ] || builds=(linux32 win32)

# The command of a build, as words.
command_of() {
  case "$1" in
    win32) echo "env WINEPREFIX=$root/build/win32/wine $root/cmake/wine-run.sh $root/build/win32/bin/xmbox.exe" ;;
    *) echo "$root/build/$1/bin/xmbox" ;;
  esac
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one build's command on every fixture into $work/<build>/.
collect() {
  local build=$1 out=$work/$1 xmbox
  read -r -a xmbox <<<"$(command_of "$build")"
  mkdir -p "$out"
  while IFS= read -r mailbox; do
    local id=${mailbox//\//_}
    for kib in 2 1; do
      set +e
      "${xmbox[@]}" --buffer-kib "$kib" trace "$mailbox" >"$out/$id.$kib.trace" 2>/dev/null
      echo "exit $?" >>"$out/$id.$kib.trace"
      set -e
    done
    set +e
    "${xmbox[@]}" --quiet split "$mailbox" "$out/$id.split" >/dev/null 2>&1
    echo "exit $?" >"$out/$id.split.exit"
    # The rows as text, with Windows' line ends taken for Linux's.
    "${xmbox[@]}" --quiet list --format json "$mailbox" 2>/dev/null | tr -d '\r' >"$out/$id.list"
    echo "exit ${PIPESTATUS[0]}" >>"$out/$id.list"
    set -e
  done < <(cd "$root" && find tests examples -name '*.mbox' -type f | LC_ALL=C sort)
}

collect default
passed=0
failed=0
# The reference itself must have read every mailbox.
for result in "$work/default"/*.trace "$work/default"/*.split.exit "$work/default"/*.list; do
  if [ "$(tail -n 1 "$result")" != "exit 0" ]; then
    failed=$((failed + 1))
    echo "default: ${result##*/} ended with $(tail -n 1 "$result")"
  fi
done
for build in "${builds[@]}"; do
  collect "$build"
  for entry in "$work/default"/*; do
    name=${entry##*/}
    if diff -r "$entry" "$work/$build/$name" >/dev/null 2>&1; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "$build differs from default: $name"
      diff -r "$entry" "$work/$build/$name" | head -5 || true
    fi
  done
done
echo "compare-builds: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
