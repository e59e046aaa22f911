#!/usr/bin/env bash
# Smoke suite of texmill.exe under wine: each case runs the Linux texmill and texmill.exe with
# the same arguments in the same directory and wants the same exit status, the same standard
# output and error (line ends aside) and the same files, byte for byte.
#
#   scripts/mingw-smoke.sh LINUX_TEXMILL WINDOWS_TEXMILL [FIXTURE_DIR]
#
# FIXTURE_DIR holds blp1_jpeg.blp, blp1_jpeg.png and writer-palette-8x4.blp (default: the
# shared peer fixtures beside the project).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
(($# >= 2)) || { echo "usage: $0 LINUX_TEXMILL WINDOWS_TEXMILL [FIXTURE_DIR]" >&2; exit 2; }
linux=$(realpath "$1")
windows=$(realpath "$2")
fixtures=$(realpath "${3:-$root/../shared/fixtures/peer}")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The inputs every case starts from.
template=$tmp/template
mkdir -p "$template/tree/sub/deeper" "$template/tree/other"
cp "$fixtures/blp1_jpeg.blp" "$fixtures/blp1_jpeg.png" "$fixtures/writer-palette-8x4.blp" "$template/"
cp "$fixtures/blp1_jpeg.blp" "$template/tree/a.blp"
cp "$fixtures/writer-palette-8x4.blp" "$template/tree/sub/b.blp"
cp "$fixtures/blp1_jpeg.blp" "$template/tree/sub/deeper/c.blp"
cp "$fixtures/writer-palette-8x4.blp" "$template/tree/other/d.blp"
cp "$fixtures/writer-palette-8x4.blp" "$template/tree/other/λë.blp"  # listed and printed as UTF-8
cp "$fixtures/blp1_jpeg.blp" "$template/héllo wörld λ.blp"
cp "$fixtures/blp1_jpeg.png" "$template/tree/other/not-a-blp.png"
ln -s .. "$template/tree/sub/loop"  # a link cycle the walk must not follow
printf 'old content\n' >"$template/old.png"

passed=0
failed=0

# Every regular file under a directory with its checksum, and every link with its target.
snapshot() {
  (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum
   find . -type l -printf '%p -> %l\n' | sort)
}

# smoke [--any-order] NAME ARGUMENT...: "%" in an argument is "/" for Linux and "\" for
# Windows (and the Windows output is compared with its "\" read as "/"), "@" is the absolute
# path of the directory the case runs in, "^" is nothing for Linux and the drive "Z:" (wine's
# name for "/") for Windows, dropped again from its output. --any-order: a walk lists each
# directory in the platform's order, so the lines of the output are compared as sets.
smoke() {
  local any_order=0
  if [[ $1 == --any-order ]]; then any_order=1; shift; fi
  local name=$1 side run args=() arg
  shift
  run=$tmp/$name/run
  for side in linux windows; do
    rm -rf "$run"
    mkdir -p "$tmp/$name"
    cp -a "$template" "$run"
    args=()
    for arg in "$@"; do
      arg=${arg//@/$run}
      if [[ $side == linux ]]; then
        arg=${arg//^/}
        args+=("${arg//%//}")
      else
        arg=${arg//^/Z:}
        args+=("${arg//%/\\}")
      fi
    done
    local status=0
    if [[ $side == linux ]]; then
      (cd "$run" && "$linux" "${args[@]}") >"$tmp/$name/$side.out" 2>"$tmp/$name/$side.err" </dev/null || status=$?
    else
      (cd "$run" && "$root/scripts/mingw-wine.sh" "$windows" "${args[@]}") \
        >"$tmp/$name/$side.out" 2>"$tmp/$name/$side.err" </dev/null || status=$?
    fi
    echo "$status" >"$tmp/$name/$side.status"
    sed -i 's/\r$//' "$tmp/$name/$side.out" "$tmp/$name/$side.err"
    if [[ $side == windows && "$*" == *%* ]]; then
      sed -i 's|\\|/|g' "$tmp/$name/$side.out" "$tmp/$name/$side.err"
    fi
    if [[ $side == windows && "$*" == *^* ]]; then
      sed -i 's|Z:/|/|g' "$tmp/$name/$side.out" "$tmp/$name/$side.err"
    fi
    if ((any_order)); then
      sort -o "$tmp/$name/$side.out" "$tmp/$name/$side.out"
      sort -o "$tmp/$name/$side.err" "$tmp/$name/$side.err"
    fi
    snapshot "$run" >"$tmp/$name/$side.files"
  done

  local problems=()
  cmp -s "$tmp/$name/linux.status" "$tmp/$name/windows.status" ||
    problems+=("exit status $(cat "$tmp/$name/windows.status"), Linux $(cat "$tmp/$name/linux.status")")
  local stream
  for stream in out err files; do
    if ! cmp -s "$tmp/$name/linux.$stream" "$tmp/$name/windows.$stream"; then
      problems+=("$stream differs:")
      problems+=("$(diff -u --label linux --label windows "$tmp/$name/linux.$stream" "$tmp/$name/windows.$stream" | head -n 20 || true)")
    fi
  done
  if ((${#problems[@]} == 0)); then
    echo "ok    $name"
    passed=$((passed + 1))
  else
    echo "FAIL  $name: texmill $*"
    printf '      %s\n' "${problems[@]}"
    failed=$((failed + 1))
  fi
}

smoke help --help
smoke version --version
smoke jpeg-blp-to-png-over-existing convert blp1_jpeg.blp old.png
smoke palette-blp-to-png convert writer-palette-8x4.blp out.png
smoke png-to-jpeg-blp convert blp1_jpeg.png out.blp
smoke png-to-palette-blp convert -b uncompressedWithAlpha blp1_jpeg.png out.blp
smoke png-to-tiff convert blp1_jpeg.png out.tiff
smoke absolute-paths convert @/blp1_jpeg.blp @/out.png
smoke non-ascii-names convert "héllo wörld λ.blp" "ünï côdé λ.png"
smoke --any-order batch convert -f png tree out
smoke --any-order batch-flat-shallow convert -f png -p -s tree out
smoke --any-order batch-backslash-root convert -f png tree%sub out
smoke --any-order batch-into-new-nested-directories convert -f png tree%other new%deeper%out
smoke --any-order batch-drive-absolute convert -f png ^@%tree%sub ^@%out
smoke --any-order stats stats tree samples
smoke missing-input convert missing.blp out.png
smoke unwritable-output convert blp1_jpeg.blp no%such%dir%out.png
smoke output-is-a-directory convert blp1_jpeg.blp tree%

echo "smoke: $passed passed, $failed failed"
((failed == 0))
