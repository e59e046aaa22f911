#!/usr/bin/env bash
# Runs a program of the Windows build under wine, headless and quiet, and exits with its
# status; CMake's cross-compiling emulator for the tests. The wine prefix is WINEPREFIX,
# by default ~/.cache/orvane-wine; it is created on first use, once even when several
# runs start together.
set -euo pipefail

export WINEPREFIX=${WINEPREFIX:-$HOME/.cache/orvane-wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs them, and wine would offer to install them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY
# Wine converts arguments and file names through the Unix locale's character set: with the
# C locale of a bare machine every non-ASCII name would turn into question marks.
export LC_ALL=C.UTF-8

command -v wine >/dev/null || { echo "mingw-wine: wine is not installed (Debian package wine64)" >&2; exit 127; }

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
      wine wineboot --init </dev/null >/dev/null 2>&1
      wineserver --wait
    fi
  ) 9>"$WINEPREFIX.lock"
fi

# A wineserver that wine starts by itself keeps the caller's standard output open for
# seconds after the program ends, so whoever reads that output waits; start it apart.
wineserver -p"${ORVANE_WINESERVER_LINGER:-30}" </dev/null >/dev/null 2>&1 || true

exec wine "$@"
