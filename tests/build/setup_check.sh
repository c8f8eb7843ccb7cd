#!/usr/bin/env bash
# scripts/setup.sh against a scripted package database: stand-ins for
# dpkg, dpkg-query, apt-get and sudo on PATH answer from a file and record
# every apt-get call. With every package there, the i386 ones beside their
# native twins, it calls no apt-get at all; with one missing, it refreshes
# the lists and installs that one, by its exact name and architecture.
#
#   setup_check.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$1 work=$2
rm -rf "$work"
mkdir -p "$work/bin"
database=$work/database calls=$work/apt-get-calls
export XMBOX_TEST_DATABASE=$database XMBOX_TEST_CALLS=$calls

cat >"$work/bin/dpkg" <<'STAND_IN'
#!/usr/bin/env bash
case $1 in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) echo i386 ;;
  *) echo "dpkg $*" >>"$XMBOX_TEST_CALLS" ;;
esac
STAND_IN
# The database's lines are "NAME:ARCH STATUS", as the format setup.sh asks for.
cat >"$work/bin/dpkg-query" <<'STAND_IN'
#!/usr/bin/env bash
cat "$XMBOX_TEST_DATABASE"
STAND_IN
cat >"$work/bin/apt-get" <<'STAND_IN'
#!/usr/bin/env bash
echo "apt-get $*" >>"$XMBOX_TEST_CALLS"
STAND_IN
cat >"$work/bin/sudo" <<'STAND_IN'
#!/usr/bin/env bash
exec "$@"
STAND_IN
chmod +x "$work/bin/"*
export PATH=$work/bin:$PATH

run_setup() {
  rm -f "$calls"
  touch "$calls"
  "$source/scripts/setup.sh" "$@" 2>/dev/null
}
expect_calls() {
  if ! diff <(printf '%s' "$1") "$calls" >"$work/diff"; then
    echo "setup.sh ${*:2}: apt-get was called otherwise:" >&2
    cat "$work/diff" >&2
    exit 1
  fi
}

# On an empty machine: everything, once. Its list makes the full database:
# a name alone is the native (or an architecture-independent) package.
: >"$database"
run_setup --all
grep -qx 'apt-get update' "$calls"
packages=$(sed -n 's/^apt-get install -y --no-install-recommends //p' "$calls")
test -n "$packages"
for p in $packages; do
  case $p in
    *:*) echo "$p installed" ;;
    googletest | libcli11-dev) echo "$p:all installed" ;;
    *) echo "$p:amd64 installed" ;;
  esac
done >"$database"
grep -qx 'zlib1g-dev:i386 installed' "$database"

# Everything there, the i386 twins included: nothing to do, no network.
run_setup --all
expect_calls "" --all
run_setup
expect_calls "" ""

# The i386 twin missing: only it.
grep -vx 'zlib1g-dev:i386 installed' "$database" >"$work/without-i386"
cp "$work/without-i386" "$database"
run_setup --all
expect_calls $'apt-get update\napt-get install -y --no-install-recommends zlib1g-dev:i386\n' --all
run_setup
expect_calls "" ""

# The native package missing, its i386 twin there; a package whose files
# are gone but its configuration is left counts as missing.
for p in $packages; do
  case $p in
    zlib1g-dev) ;;
    cmake) echo "cmake:amd64 config-files" ;;
    *:*) echo "$p installed" ;;
    googletest | libcli11-dev) echo "$p:all installed" ;;
    *) echo "$p:amd64 installed" ;;
  esac
done >"$database"
run_setup
expect_calls $'apt-get update\napt-get install -y --no-install-recommends cmake zlib1g-dev\n' ""
echo "setup check passed"
