#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing:
#   scripts/setup.sh          the native build: the module, the command, the tests
#   scripts/setup.sh --all    also the 32-bit Linux and Windows builds, and
#                             clang's fuzzing runtime
# Runs apt-get through sudo when not root. Does nothing when all is there.
set -euo pipefail

packages=(cmake ninja-build g++ binutils pkgconf   # the build; nm for the export test
          googletest libgtest-dev                  # the test suites
          libbenchmark-dev                         # bench/
          libcli11-dev nlohmann-json3-dev          # the command-line host
          # the Python package: pybind11, the interpreter's headers, and
          # what the package and its tests use (pip for pip install ./python)
          pybind11-dev python3-pybind11 python3-dev python3-setuptools python3-pip
          python3-pytest python3-pandas python3-dask python3-distributed
          zlib1g-dev liblzma-dev libzstd-dev)      # compressed mailboxes
all=false
if [ "${1:-}" = "--all" ]; then
  all=true
  packages+=(clang libclang-rt-dev                 # fuzz/: clang and libFuzzer
             g++-multilib                          # 32-bit Linux, and its compressed mailboxes
             zlib1g-dev:i386 liblzma-dev:i386 libzstd-dev:i386
             libz-mingw-w64-dev                    # gzip on Windows (no xz, zstd for mingw)
             # 32-bit Windows: the cross compiler (its POSIX-threads variant
             # is the one used) and wine to run what it builds
             g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ "${#missing[@]}" -gt 0 ] || exit 0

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
