#!/usr/bin/env bash
# Installs the build into a fresh prefix and uses it as a host would: the
# installed command lists the sample, the minimal host builds with
# pkg-config's flags and with find_package(xmbox), and both run against the
# installed module.
#
#   install_check.sh BUILD_DIR WORK_DIR SOURCE_DIR C_COMPILER [C_FLAGS]
set -euo pipefail
build=$1 work=$2 source=$3 cc=$4 cflags=${5:-}
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >/dev/null

sample=$source/examples/sample.mbox
"$prefix/bin/xmbox" list --format tsv "$sample" | grep -q $'^37\t.*\tLast message of the archive$'

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
module=$(realpath "$(pkg-config --variable=module xmbox)")
test "$module" = "$prefix/lib/libxmbox.so"
# shellcheck disable=SC2046,SC2086
"$cc" $cflags $(pkg-config --cflags xmbox) -o "$work/host_pc" "$source/examples/minimal_host.c" \
  $(pkg-config --libs xmbox) -Wl,-rpath,"$prefix/lib"
"$work/host_pc" "$module" "$sample" | grep -q $'^1\t56\t417\tWelcome to the Harbor Street makers list$'

cmake -S "$source/tests/cli/install_consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
  -DXMBOX_EXAMPLE="$source/examples/minimal_host.c" >/dev/null
cmake --build "$work/consumer" >/dev/null
module=$(realpath "$(cat "$work/consumer/module_path.txt")")
test "$module" = "$prefix/lib/libxmbox.so"
"$work/consumer/minimal_host" "$module" "$sample" 37 | tail -n 2 | head -n 1 | grep -qx 'See you all at the open day.'
echo "install check passed"
