#!/usr/bin/env bash
# Installs the build into two fresh prefixes, neither the configured one,
# and uses each as a host would: the installed command lists the sample;
# the minimal host builds with pkg-config's flags and with
# find_package(xmbox) and runs against the installed module; the reader
# library's example builds against each prefix with pkg-config and with the
# CMake targets, shared and static, in C and (its C++ twin) as C++17, in a
# folder outside both prefixes, and run from another such folder it lists
# what the command lists, with the module of its own prefix: taken away,
# that module is missed by name and no other is taken; XMBOX_MODULE names
# another. Then the examples, the man page and the Python package as
# installed: pip sees the package and removes it whole.
#
#   install_check.sh BUILD_DIR WORK_DIR SOURCE_DIR C_COMPILER CXX_COMPILER FLAGS MAN_PAGE \
#                    [PYTHON PYTHON_DIR]
#
# FLAGS go to both compilers (-m32, the sanitizers); MAN_PAGE is 1 when the
# build makes the man page; PYTHON is the interpreter when the build makes
# the Python package, which it installs under PREFIX/PYTHON_DIR.
set -euo pipefail
build=$1 work=$2 source=$3 cc=$4 cxx=$5 cflags=${6:-} man_page=${7:-0}
python=${8:-} python_dir=${9:-}
rm -rf "$work"
mkdir -p "$work/elsewhere"
one=$work/prefix-one
two=$work/prefix-two
cmake --install "$build" --prefix "$one" >/dev/null
cmake --install "$build" --prefix "$two" >/dev/null

sample=$source/examples/sample.mbox
"$one/bin/xmbox" list --format tsv "$sample" | grep -q $'^37\t.*\tLast message of the archive$'
"$one/bin/xmbox" list --format tsv "$sample" | tail -n +2 | cut -f 1,2,4 >"$work/listed.tsv"
test "$(wc -l <"$work/listed.tsv")" -eq 37
"$one/bin/xmbox" show "$sample" 14 >"$work/message14.eml"
cat "$work/listed.tsv" "$work/message14.eml" >"$work/listed-and-14.txt"

# --- The module's host interface, from the first prefix. ---
export PKG_CONFIG_PATH=$one/lib/pkgconfig
module=$(realpath "$(pkg-config --variable=module xmbox)")
test "$module" = "$one/lib/libxmbox.so"
# shellcheck disable=SC2046,SC2086
"$cc" $cflags $(pkg-config --cflags xmbox) -o "$work/host_pc" "$source/examples/minimal_host.c" \
  $(pkg-config --libs xmbox) -Wl,-rpath,"$one/lib"
"$work/host_pc" "$module" "$sample" | grep -q $'^1\t56\t417\tWelcome to the Harbor Street makers list$'
# Hosts written against the header's first name build unchanged.
printf '#include <xmbox.h>\nint main(void) { return ENTRY_TABLE_WORDS == 36 ? 0 : 1; }\n' \
  >"$work/first_name.c"
# shellcheck disable=SC2046,SC2086
"$cc" $cflags $(pkg-config --cflags xmbox) -o "$work/first_name" "$work/first_name.c"
"$work/first_name"

# --- The reader library, against each prefix, each program outside both. ---
# Each set of programs in bin-NAME: list_pc (pkg-config xmbox-reader),
# list_pc_static (xmbox-reader-static), list_pc_cpp (C++17, pkg-config),
# and the CMake consumer's in bin-NAME/consumer.
programs=(list_pc list_pc_static list_pc_cpp consumer/list_subjects consumer/list_subjects_static
          consumer/list_subjects_cpp consumer/list_subjects_cpp_static)
build_against() {
  local prefix=$1 bin=$2
  mkdir -p "$bin"
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  # A prefix outside the loader's folders needs an rpath (or
  # LD_LIBRARY_PATH) for the shared libraries, the static library's
  # programs included: they link the host utility library.
  # shellcheck disable=SC2046,SC2086
  "$cc" $cflags $(pkg-config --cflags xmbox-reader) -o "$bin/list_pc" \
    "$source/examples/list_subjects.c" $(pkg-config --libs xmbox-reader) -Wl,-rpath,"$prefix/lib"
  # shellcheck disable=SC2046,SC2086
  "$cc" $cflags $(pkg-config --cflags xmbox-reader-static) -o "$bin/list_pc_static" \
    "$source/examples/list_subjects.c" $(pkg-config --libs xmbox-reader-static) \
    -Wl,-rpath,"$prefix/lib"
  # shellcheck disable=SC2046,SC2086
  "$cxx" $cflags -std=c++17 -pedantic -Wall -Wextra -Werror $(pkg-config --cflags xmbox-reader) \
    -o "$bin/list_pc_cpp" "$source/tests/cli/install_consumer/list_subjects.cpp" \
    $(pkg-config --libs xmbox-reader) -Wl,-rpath,"$prefix/lib"
  cmake -S "$source/tests/cli/install_consumer" -B "$bin/consumer" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cflags" \
    -DXMBOX_EXAMPLE="$source/examples/minimal_host.c" \
    -DXMBOX_READER_EXAMPLE="$source/examples/list_subjects.c" >/dev/null
  cmake --build "$bin/consumer" >/dev/null
  test "$(realpath "$(cat "$bin/consumer/module_path.txt")")" = "$prefix/lib/libxmbox.so"
  grep -qx 'cxx_std_17' "$bin/consumer/reader_features.txt"
  # The static programs carry the library: none needs the shared one.
  local program
  for program in list_pc_static consumer/list_subjects_static consumer/list_subjects_cpp_static; do
    if readelf -d "$bin/$program" | grep -q 'NEEDED.*libxmbox-reader'; then
      echo "$bin/$program needs the shared reader library" >&2
      exit 1
    fi
  done
}
# Every program lists the sample and copies message 14 out, run from a
# folder that is neither prefix nor the programs' own.
lists_from_elsewhere() {
  local bin=$1 program
  for program in "${programs[@]}"; do
    (cd "$work/elsewhere" && "$bin/$program" "$sample" 14) | cmp - "$work/listed-and-14.txt"
  done
}
build_against "$one" "$work/bin-one"
build_against "$two" "$work/bin-two"
unset PKG_CONFIG_PATH
lists_from_elsewhere "$work/bin-one"
lists_from_elsewhere "$work/bin-two"
"$work/bin-one/consumer/minimal_host" "$module" "$sample" 37 | tail -n 2 | head -n 1 |
  grep -qx 'See you all at the open day.'

# The first prefix's module taken away: its programs miss it by name,
# listing every place looked in, and take no other; the second prefix's
# programs go on with theirs; XMBOX_MODULE names another.
mv "$one/lib/libxmbox.so" "$one/lib/libxmbox.so.away"
lists_from_elsewhere "$work/bin-two"
for program in "${programs[@]}"; do
  status=0
  (cd "$work/elsewhere" && "$work/bin-one/$program" "$sample") >/dev/null 2>"$work/missed.txt" ||
    status=$?
  test "$status" -eq 4
  bin_dir=$(dirname "$work/bin-one/$program")
  case $program in
    # Programs on the shared library look beside it first.
    list_pc | list_pc_cpp | consumer/list_subjects | consumer/list_subjects_cpp)
      first=$one/lib/libxmbox.so second=$one/lib/../lib/libxmbox.so ;;
    *) first=$bin_dir/libxmbox.so second=$bin_dir/../lib/libxmbox.so ;;
  esac
  places="$first, $second"
  if [ "$first" != "$one/lib/libxmbox.so" ]; then places="$places, $one/lib/libxmbox.so"; fi
  case $program in
    *cpp*) name=list_subjects_cpp ;;
    *) name=list_subjects ;;
  esac
  expected="$name: cannot load the module: no libxmbox.so in any of the places looked in,"
  expected="$expected in order: $places (XMBOX_MODULE names another)"
  if [ "$(cat "$work/missed.txt")" != "$expected" ]; then
    printf '%s: said\n%s\nnot\n%s\n' "$program" "$(cat "$work/missed.txt")" "$expected" >&2
    exit 1
  fi
  (cd "$work/elsewhere" && XMBOX_MODULE=$two/lib/libxmbox.so "$work/bin-one/$program" "$sample" 14) |
    cmp - "$work/listed-and-14.txt"
done
# A module XMBOX_MODULE names that is not there is not passed over.
status=0
(cd "$work/elsewhere" && XMBOX_MODULE=$work/absent.so "$work/bin-two/list_pc_static" "$sample") \
  >/dev/null 2>"$work/missed.txt" || status=$?
test "$status" -eq 4
grep -q "^list_subjects: $work/absent.so: cannot load the module (named by XMBOX_MODULE): " \
  "$work/missed.txt"
mv "$one/lib/libxmbox.so.away" "$one/lib/libxmbox.so"

# --- What else the prefix holds: the examples, the man page. ---
for file in list_subjects.c minimal_host.c sample.mbox summary.mbox; do
  cmp "$source/examples/$file" "$one/share/doc/xmbox/examples/$file"
done
if [ "$man_page" = 1 ]; then
  page=$one/share/man/man1/xmbox.1
  MANWIDTH=80 man -l "$page" >"$work/man.txt" 2>"$work/man-errors.txt"
  test ! -s "$work/man-errors.txt"
  for heading in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS FORMATS ENVIRONMENT 'EXIT STATUS'; do
    grep -qx "$heading" "$work/man.txt"
  done
  grep -q 'XMBOX_MODULE' "$work/man.txt"
fi
if [ -n "$python" ]; then
  site=$two/$python_dir
  export PYTHONPATH=$site
  pip=("$python" -m pip --disable-pip-version-check)
  (cd "$work/elsewhere" && "${pip[@]}" show xmbox) >"$work/pip-show.txt"
  grep -qx "Location: $site" "$work/pip-show.txt"
  version=$(sed -n 's/^version = "\(.*\)"$/\1/p' "$source/python/pyproject.toml")
  grep -qx "Version: $version" "$work/pip-show.txt"
  test "$(cd "$work/elsewhere" && "$python" -c '
import sys, xmbox
with xmbox.open(sys.argv[1]) as box:
    print(sum(1 for _ in box))' "$sample")" = 37
  (cd "$work/elsewhere" && "${pip[@]}" uninstall -y --break-system-packages xmbox) >/dev/null 2>&1
  if [ -e "$site/xmbox" ] || compgen -G "$site/xmbox-*.dist-info" >/dev/null; then
    echo "pip uninstall left:" >&2
    ls -R "$site" >&2
    exit 1
  fi
  unset PYTHONPATH
fi
echo "install check passed"
