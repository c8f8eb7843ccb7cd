#!/usr/bin/env bash
# Installs the build into a fresh prefix and uses it as a host would: the
# installed command lists the sample, the minimal host builds with
# pkg-config's flags and with find_package(xmbox), and both run against the
# installed module; the reader library's example builds with pkg-config's
# xmbox-reader and with the CMake target xmbox::reader, and lists what the
# command lists.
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
# Hosts written against the header's first name build unchanged.
printf '#include <xmbox.h>\nint main(void) { return ENTRY_TABLE_WORDS == 36 ? 0 : 1; }\n' \
  >"$work/first_name.c"
# shellcheck disable=SC2046,SC2086
"$cc" $cflags $(pkg-config --cflags xmbox) -o "$work/first_name" "$work/first_name.c"
"$work/first_name"

# shellcheck disable=SC2046,SC2086
"$cc" $cflags $(pkg-config --cflags xmbox-reader) -o "$work/list_pc" "$source/examples/list_subjects.c" \
  $(pkg-config --libs xmbox-reader) -Wl,-rpath,"$prefix/lib"
"$prefix/bin/xmbox" list --format tsv "$sample" | tail -n +2 | cut -f 1,2,4 >"$work/listed.tsv"
"$work/list_pc" "$sample" >"$work/subjects.tsv"
diff "$work/listed.tsv" "$work/subjects.tsv"
test "$(wc -l <"$work/subjects.tsv")" -eq 37
"$work/list_pc" "$sample" 14 | tail -n +38 | head -n 1 | grep -qx 'From: Sam Okafor <sam@harbor-street.example>'

cmake -S "$source/tests/cli/install_consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
  -DXMBOX_EXAMPLE="$source/examples/minimal_host.c" \
  -DXMBOX_READER_EXAMPLE="$source/examples/list_subjects.c" >/dev/null
cmake --build "$work/consumer" >/dev/null
module=$(realpath "$(cat "$work/consumer/module_path.txt")")
test "$module" = "$prefix/lib/libxmbox.so"
"$work/consumer/minimal_host" "$module" "$sample" 37 | tail -n 2 | head -n 1 | grep -qx 'See you all at the open day.'
"$work/consumer/list_subjects" "$sample" | cmp - "$work/subjects.tsv"
echo "install check passed"
