#!/usr/bin/env bash
# Builds the fuzz targets with AFL++ (afl-g++-fast, libAFLDriver.a) under ASan and UBSan
# and runs each for a given time, all targets at once, one afl-fuzz each.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 300 seconds, every target
#
# Findings land in $ORVANE_FUZZ_BUILD/findings/<target>/default/{crashes,hangs}; a summary
# line per target is printed at the end. Installs the Debian package afl++ when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-300}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(parse_blp decode_blp png jpeg tiff gif bmp roundtrip)
build=${ORVANE_FUZZ_BUILD:-$root/build/fuzz}
mkdir -p "$build"

bash scripts/install-deps.sh afl++
command -v afl-g++-fast >/dev/null || { echo "fuzz.sh: afl-g++-fast not found (apt-get install afl++)" >&2; exit 1; }
driver=${ORVANE_AFL_DRIVER:-/usr/lib/afl/libAFLDriver.a}
[[ -f $driver ]] || { echo "fuzz.sh: $driver not found" >&2; exit 1; }

# Debian's afl++ GCC plugin refuses a GCC whose configure line differs from the one it was
# built with, even for the same GCC version (12.2.0-14 against 12.2.0-14+deb12u1). The
# plugin is then used from a copy in the build directory whose version check is answered
# by a two-line library preloaded into the compiler.
probe() {
  printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' \
    >"$build/probe.cpp"
  AFL_QUIET=1 afl-g++-fast -std=c++23 "$build/probe.cpp" "$driver" -o "$build/probe" >"$build/probe.log" 2>&1
}
if ! probe; then
  if ! grep -q 'incompatible versions' "$build/probe.log"; then cat "$build/probe.log" >&2; exit 1; fi
  echo "fuzz.sh: afl++'s GCC plugin was built for another GCC revision; using a patched copy"
  aflpath=$build/afl
  mkdir -p "$aflpath"
  for f in /usr/lib/afl/*; do ln -sf "$f" "$aflpath/"; done
  rm -f "$aflpath/afl-gcc-pass.so"
  perl -0777 -pe 's/plugin_default_version_check/plugin_default_version_chexk/ or die "unexpected plugin\n"' \
    /usr/lib/afl/afl-gcc-pass.so >"$aflpath/afl-gcc-pass.so"
  printf 'struct plugin_gcc_version;\nint plugin_default_version_chexk(struct plugin_gcc_version *a, struct plugin_gcc_version *b) { (void)a; (void)b; return 1; }\n' \
    >"$aflpath/versionshim.c"
  gcc -shared -fPIC -O2 "$aflpath/versionshim.c" -o "$aflpath/libversionshim.so"
  export AFL_PATH=$aflpath
  export LD_PRELOAD=$aflpath/libversionshim.so${LD_PRELOAD:+:$LD_PRELOAD}
  probe || { cat "$build/probe.log" >&2; exit 1; }
fi

AFL_QUIET=1 CC=afl-gcc-fast CXX=afl-g++-fast cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_SANITIZE=ON -DORVANE_FUZZ=ON -DORVANE_BENCH=OFF -DORVANE_AFL_DRIVER="$driver" >/dev/null
AFL_QUIET=1 cmake --build "$build" --target "${targets[@]/#/fuzz_}"
unset LD_PRELOAD

# ASan's own settings for afl-fuzz, plus a ceiling on what one input may make us allocate:
# the pixel cap allows 2 GiB for the widest kind, so more than 3 GiB is a finding.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=0:malloc_limit_mb=3072
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:symbolize=0
export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1


mkdir -p "$build/findings"
pids=()
for t in "${targets[@]}"; do
  out=$build/findings/$t
  resume=(-i "$root/fuzz/corpus/$t")
  [[ -d $out/default/queue ]] && resume=(-i -)
  afl-fuzz "${resume[@]}" -o "$out" -V "$seconds" -m none -t 2000 -- "$build/fuzz/fuzz_$t" \
    >"$build/findings-$t.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done

printf '%-12s %8s %12s %8s %6s %6s\n' target seconds execs corpus crashes hangs
for t in "${targets[@]}"; do
  stats=$build/findings/$t/default/fuzzer_stats
  if [[ ! -f $stats ]]; then printf '%-12s (no stats: see %s)\n' "$t" "$build/findings-$t.log"; status=1; continue; fi
  get() { awk -F' *: *' -v k="$1" '$1 == k { print $2 }' "$stats"; }
  printf '%-12s %8s %12s %8s %6s %6s\n' "$t" "$(get run_time)" "$(get execs_done)" "$(get corpus_count)" \
    "$(get saved_crashes)" "$(get saved_hangs)"
done
exit $status
