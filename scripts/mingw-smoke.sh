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
ln -s old.png "$template/link.png"
printf 'read only\n' >"$template/ro.png"
chmod 444 "$template/ro.png"

root_user=0
if [[ $(id -u) -eq 0 ]]; then root_user=1; fi

# Wine opens NUL as the machine's /dev/null, and its wineserver does the opening. So the
# NUL case runs texmill.exe in a mount namespace of its own, whose /dev/null is a null
# device made for the suite, with a wine prefix (and so a wineserver) of its own: not even
# a build that renamed over NUL could reach the machine's /dev/null. Linux gets the same
# device by its path. Both need root.
null_device=$tmp/null
if ((root_user)); then mknod -m 666 "$null_device" c 1 3; fi
with_private_null() {
  unshare --mount --propagation private bash -c '
    mount --bind "$1" /dev/null || exit 125
    export WINEPREFIX=$2
    shift 2
    status=0
    "$@" || status=$?
    wineserver -k 2>/dev/null || true
    exit "$status"' with-private-null "$null_device" "$tmp/wine-private-null" "$@"
}

passed=0
failed=0

# Every regular file under a directory with its checksum, and every link with its target.
snapshot() {
  (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum
   find . -type l -printf '%p -> %l\n' | sort)
}

# smoke [OPTION...] NAME ARGUMENT...: "%" in an argument is "/" for Linux and "\" for
# Windows (and the Windows output is compared with its "\" read as "/"), "@" is the absolute
# path of the directory the case runs in, "^" is nothing for Linux and the drive "Z:" (wine's
# name for "/") for Windows, dropped again from its output, "~" is the null device (for
# Windows NUL). Options: --any-order: a walk lists each directory in the platform's order,
# so the lines of the output are compared as sets; --null-device: the case names "~" (needs
# root); --unprivileged: Linux runs as nobody when the suite runs as root, whom file modes
# do not stop (Windows stops at a read-only attribute even so).
smoke() {
  local any_order=0 null_case=0 unprivileged=0
  while [[ $1 == --* ]]; do
    case $1 in
      --any-order) any_order=1 ;;
      --null-device) null_case=1 ;;
      --unprivileged) unprivileged=1 ;;
      *) echo "smoke: unknown option $1" >&2; exit 2 ;;
    esac
    shift
  done
  local name=$1 side run args=() arg
  shift
  if ((null_case && !root_user)); then
    echo "skip  $name: a null device of its own needs root"
    return
  fi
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
        arg=${arg//\~/$null_device}
        args+=("${arg//%//}")
      else
        arg=${arg//^/Z:}
        arg=${arg//\~/NUL}
        args+=("${arg//%/\\}")
      fi
    done
    local status=0 as=()
    if [[ $side == linux ]]; then
      if ((unprivileged && root_user)); then
        chmod 777 "$run"
        as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
      fi
      (cd "$run" && "${as[@]}" "$linux" "${args[@]}") >"$tmp/$name/$side.out" 2>"$tmp/$name/$side.err" </dev/null ||
        status=$?
    else
      local wine=("$root/scripts/mingw-wine.sh" "$windows" "${args[@]}")
      if ((null_case)); then wine=(with_private_null "${wine[@]}"); fi
      (cd "$run" && "${wine[@]}") >"$tmp/$name/$side.out" 2>"$tmp/$name/$side.err" </dev/null || status=$?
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
  if ((null_case)) && [[ ! -c $null_device ]]; then problems+=("the null device was replaced"); fi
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
smoke output-is-empty convert blp1_jpeg.blp ""
smoke output-through-a-link convert blp1_jpeg.blp link.png
smoke --unprivileged output-read-only convert blp1_jpeg.blp ro.png
smoke --null-device output-to-the-null-device convert blp1_jpeg.blp "~"

echo "smoke: $passed passed, $failed failed"
((failed == 0))
