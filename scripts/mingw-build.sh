#!/usr/bin/env bash
# Builds texmill.exe, the x86-64 Windows console program (one file, no DLL beside it), with
# Debian's mingw-w64 toolchain: the C libraries first when they are not built yet, then
# texmill in build/mingw (or ORVANE_MINGW_BUILD).
#
#   bash scripts/mingw-build.sh                       texmill.exe only
#   bash scripts/mingw-build.sh --check LINUX_TEXMILL  also the tests, run under wine in a
#       fresh wine prefix, and the smoke suite that compares texmill.exe with LINUX_TEXMILL
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_MINGW_BUILD:-$root/build/mingw}
jobs=$(nproc)

linux_texmill=""
case "${1-}" in
  "") ;;
  --check) [[ -n "${2-}" ]] || { echo "usage: $0 [--check LINUX_TEXMILL]" >&2; exit 2; }; linux_texmill=$2 ;;
  *) echo "usage: $0 [--check LINUX_TEXMILL]" >&2; exit 2 ;;
esac

if [[ -n $linux_texmill ]]; then
  bash "$root/scripts/build-mingw-deps.sh" --wine
  tests=ON
else
  bash "$root/scripts/build-mingw-deps.sh"
  tests=OFF
fi

cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s -DORVANE_TESTS=$tests -DORVANE_BENCH=OFF
cmake --build "$build" -j "$jobs"
echo "built $build/texmill.exe"
[[ -n $linux_texmill ]] || exit 0

# A wine prefix of our own, gone afterwards with the wineserver that served it.
WINEPREFIX=$(mktemp -d)/wine
export WINEPREFIX
trap 'wineserver -k 2>/dev/null || true; rm -rf "$(dirname "$WINEPREFIX")"' EXIT

start=$SECONDS
"$root/scripts/mingw-wine.sh" "$build/texmill.exe" --version >/dev/null
echo "wine prefix ready in $((SECONDS - start)) s"

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
bash "$root/scripts/mingw-smoke.sh" "$linux_texmill" "$build/texmill.exe" || status=$?
exit "$status"
