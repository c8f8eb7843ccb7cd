#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing:
#   scripts/setup.sh          the native build: the module, the command, the tests
#   scripts/setup.sh --all    also the 32-bit Linux and Windows builds, and
#                             clang's fuzzing runtime
# Runs apt-get through sudo when not root. Does nothing when all is there:
# no apt-get, no network; refreshes the package lists only when something
# is missing.
set -euo pipefail

packages=(cmake ninja-build g++ binutils pkgconf   # the build; nm for the export test
          googletest libgtest-dev                  # the test suites
          strace                                   # the durable files' test watches the syncs
          git                                      # git am takes a series the command chose
          libbenchmark-dev                         # bench/
          libcli11-dev nlohmann-json3-dev          # the command-line host
          scdoc man-db                             # the man page, and man -l in its test
          # the Python package: pybind11, the interpreter's headers, and
          # what the package and its tests use (pip for pip install ./python)
          pybind11-dev python3-pybind11 python3-dev python3-setuptools python3-pip
          python3-pytest python3-pandas python3-dask python3-distributed
          zlib1g-dev liblzma-dev libzstd-dev libbz2-dev    # compressed mailboxes
          libgmime-3.0-dev                                 # header fields beyond the summary
          libpcre2-dev)                                    # the filters' patterns
all=false
if [ "${1:-}" = "--all" ]; then
  all=true
  packages+=(clang libclang-rt-dev                 # fuzz/: clang and libFuzzer
             g++-multilib                          # 32-bit Linux, and its compressed mailboxes
             zlib1g-dev:i386 liblzma-dev:i386 libzstd-dev:i386 libbz2-dev:i386
             libpcre2-dev:i386                     # the filters' patterns, 32-bit
             libz-mingw-w64-dev                    # gzip on Windows (no xz, zstd, bzip2 for mingw)
             # 32-bit Windows: the cross compiler (its POSIX-threads variant
             # is the one used) and wine to run what it builds
             g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386)
fi

# Each package by its exact name and architecture: a name alone is the
# machine's own architecture (or an architecture-independent package), and
# NAME:ARCH that architecture only. (`dpkg -s zlib1g-dev` is ambiguous, and
# fails, once zlib1g-dev:i386 is installed beside it.) One query of the
# package database, nothing from the network.
native=$(dpkg --print-architecture)
installed=$(dpkg-query -W -f='${Package}:${Architecture} ${db:Status-Status}\n' 2>/dev/null |
            awk '$2 == "installed" { print $1 }')
is_installed() {
  local name=${1%%:*} arch=$native
  if [[ $1 == *:* ]]; then arch=${1#*:}; fi
  grep -qxF "$name:$arch" <<<"$installed" ||
    { [ "$arch" = "$native" ] && grep -qxF "$name:all" <<<"$installed"; }
}
missing=()
for p in "${packages[@]}"; do
  is_installed "$p" || missing+=("$p")
done
[ "${#missing[@]}" -gt 0 ] || exit 0
echo "setup: installing ${missing[*]}" >&2

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# wine32 is an i386 package.
if $all && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
# A fresh machine's package lists may be stale or empty: refresh them first.
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
