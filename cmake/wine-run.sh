#!/bin/sh
# The Win32 build's emulator: runs a Windows program under wine, in the
# prefix that WINEPREFIX names.
#
# The first program of a wine session starts the session's own processes
# (services, devices, desktop), and they inherit its standard handles. Under
# ctest that would keep one test's output pipe open until the whole session
# ends, and ctest waits for it. So the session is started here, with those
# handles on /dev/null, and made to linger a few seconds after its last
# program so that the programs of one ctest run share it.
set -e
: "${WINEPREFIX:?names the wine prefix}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG--all}"
(
  flock 9
  if wineserver -p10 </dev/null >/dev/null 2>&1 9>&-; then
    wine wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$WINEPREFIX.lock"
exec wine "$@"
