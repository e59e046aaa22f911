#!/usr/bin/env bash
# texmill end to end: PNG to BLP1 and BLP1 to PNG for one 1024x1024 file and for a batch of
# 1000 files of 256x256, for JPEG and palettized BLP1; BLP1 to PNG also by python3-pil in one
# process with its defaults (Image.open(...).save(...)) on the very same files.
#
#   bench/texmill_e2e.sh BUILD_DIR [REPEATS]
#
# BUILD_DIR holds texmill and bench/blp_bench (a Release build). Every figure is the best
# wall time of REPEATS runs (default 3). The structure rendering texmill writes for every
# BLP1 file goes to a file, the progress lines to /dev/null. The palettized files are made from
# opaque pictures (BLP1 without alpha plane): the PIL reader refuses palettized BLP1 with one.
# PNG bytes are compared with PIL's files (which keep RGB only for JPEG BLP1, so they hold
# less) and with texmill's own pixels saved again by PIL at its default zlib level 6.
set -euo pipefail

build=$(cd "$1" && pwd)
repeats=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
texmill="$build/texmill"
python=/usr/bin/python3
work=$(mktemp -d /tmp/texmill_e2e.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Best wall time in seconds of $repeats runs of the command, each into an emptied output
# directory OUT; the last run's files stay there.
best_of() {
  local out=$1 best="" start end
  shift
  for ((i = 0; i < repeats; i++)); do
    rm -rf "$out" && mkdir -p "$out"
    start=$(date +%s%N)
    "$@" >/dev/null 2>"$work/stderr" || {
      echo "failed: $*" >&2
      tail -n 5 "$work/stderr" >&2
      exit 1
    }
    end=$(date +%s%N)
    if [[ -z $best ]] || ((end - start < best)); then best=$((end - start)); fi
  done
  awk -v ns="$best" 'BEGIN {printf "%.3f", ns / 1e9}'
}

bytes_of() { find "$1" -type f -name "*.$2" -printf '%s\n' | awk '{s += $1} END {print s + 0}'; }
count_of() { find "$1" -type f -name "*.$2" | wc -l; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); load $(cut -d' ' -f1-3 /proc/loadavg)"

"$build/bench/blp_bench" --write-image="$work/photo.rgba,1024"
"$build/bench/blp_bench" --write-image="$work/photo.rgb,1024,opaque"
$python "$here/pil_batch.py" make-pngs "$work/photo.rgba" 1024 1024 1 "$work/one/rgba"
$python "$here/pil_batch.py" make-pngs "$work/photo.rgb" 1024 1024 1 "$work/one/rgb" opaque
$python "$here/pil_batch.py" make-pngs "$work/photo.rgba" 1024 256 1000 "$work/batch/rgba"
$python "$here/pil_batch.py" make-pngs "$work/photo.rgb" 1024 256 1000 "$work/batch/rgb" opaque

echo
echo "PNG to BLP1 (texmill)                  seconds"
for kind in jpeg palettized; do
  if [[ $kind == jpeg ]]; then src=rgba; format=jpg; else src=rgb; format=uncompressedWithoutAlpha; fi
  t=$(best_of "$work/blp1/$kind" "$texmill" convert -b $format "$work/one/$src/whole.png" "$work/blp1/$kind/whole.blp")
  printf '  one 1024x1024, %-11s            %s\n' "$kind" "$t"
  t=$(best_of "$work/blpn/$kind" "$texmill" convert -f blp -b $format "$work/batch/$src" "$work/blpn/$kind")
  printf '  1000 of 256x256, %-11s           %s  (%s files)\n' "$kind" "$t" "$(count_of "$work/blpn/$kind" blp)"
done

echo
echo "BLP1 to PNG                            texmill   python3-pil   PIL/texmill   PNG bytes: /PIL  /level 6"
for kind in jpeg palettized; do
  tt=$(best_of "$work/png1/t" "$texmill" convert "$work/blp1/$kind/whole.blp" "$work/png1/t/whole.png")
  tp=$(best_of "$work/png1/p" $python "$here/pil_batch.py" convert "$work/blp1/$kind/whole.blp" "$work/png1/p")
  rm -rf "$work/png1/6" && $python "$here/pil_batch.py" resave "$work/png1/t" "$work/png1/6" >/dev/null
  printf '  one 1024x1024, %-11s          %7s   %11s   %11s        %s  %s\n' "$kind" "$tt" "$tp" "$(ratio "$tp" "$tt")" \
    "$(ratio "$(bytes_of "$work/png1/t" png)" "$(bytes_of "$work/png1/p" png)")" \
    "$(ratio "$(bytes_of "$work/png1/t" png)" "$(bytes_of "$work/png1/6" png)")"

  tt=$(best_of "$work/pngn/t" "$texmill" convert "$work/blpn/$kind" "$work/pngn/t")
  tp=$(best_of "$work/pngn/p" $python "$here/pil_batch.py" convert "$work/blpn/$kind" "$work/pngn/p")
  [[ $(count_of "$work/pngn/t" png) == 1000 && $(count_of "$work/pngn/p" png) == 1000 ]] || {
    echo "a batch did not write 1000 files" >&2
    exit 1
  }
  rm -rf "$work/pngn/6" && $python "$here/pil_batch.py" resave "$work/pngn/t" "$work/pngn/6" >/dev/null
  printf '  1000 of 256x256, %-11s        %7s   %11s   %11s        %s  %s\n' "$kind" "$tt" "$tp" "$(ratio "$tp" "$tt")" \
    "$(ratio "$(bytes_of "$work/pngn/t" png)" "$(bytes_of "$work/pngn/p" png)")" \
    "$(ratio "$(bytes_of "$work/pngn/t" png)" "$(bytes_of "$work/pngn/6" png)")"
done
