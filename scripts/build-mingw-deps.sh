#!/usr/bin/env bash
# Builds the C libraries of the Windows cross build (libpng, libjpeg-turbo, libtiff, giflib)
# and GoogleTest as static mingw-w64 x86-64 libraries, from Debian's own source packages of
# the versions the Linux build uses, and installs them with the CLI11 headers into a prefix
# outside the source tree:
#
#   ORVANE_MINGW_PREFIX   the prefix (default ~/.cache/orvane-mingw); the toolchain file
#                         cmake/mingw-w64-x86_64.cmake reads the same variable
#
# Installs the cross toolchain and the build tools with apt-get when missing (and wine with
# --wine), adds a deb-src entry for this machine's Debian release when apt has none, and
# reuses the prefix when the versions, the toolchain and these build files have not changed.
# Runs non-interactively, as root or through sudo.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${ORVANE_MINGW_PREFIX:-$HOME/.cache/orvane-mingw}
triple=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)

with_wine=0
for arg in "$@"; do
  case $arg in
    --wine) with_wine=1 ;;
    *) echo "usage: $0 [--wine]" >&2; exit 2 ;;
  esac
done

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
apt_updated=0

log() { echo "build-mingw-deps: $*" >&2; }

apt_update() {
  "${sudo[@]}" apt-get update -q >/dev/null
  apt_updated=1
}

install_missing() {
  local missing=() p status
  for p in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  log "installing: ${missing[*]}"
  ((apt_updated)) || apt_update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The -dev packages are the Linux build's; their versions choose the sources.
dev_packages=(libpng-dev libjpeg62-turbo-dev libtiff-dev libgif-dev libgtest-dev libcli11-dev)
tools=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
       libz-mingw-w64-dev cmake ninja-build dpkg-dev nasm)
packages=("${tools[@]}" "${dev_packages[@]}")
((with_wine)) && packages+=(wine64 wine)
install_missing "${packages[@]}"

# "source-package version" of each library, the way the Linux build has it installed.
source_of() { dpkg-query -W -f='${source:Package} ${source:Version}' "$1"; }

versions() {
  local p
  for p in "${dev_packages[@]}"; do source_of "$p"; echo; done
  echo "libz-mingw-w64-dev $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
  echo "gcc $("$triple-gcc-posix" -dumpfullversion) $(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix)"
  echo "cmake $(cmake --version | head -n1)"
  # A change to how the libraries are built counts as a new version too.
  sha256sum "$root/scripts/build-mingw-deps.sh" "$toolchain" "$root"/cmake/mingw/*.cmake | sed "s|$root/||"
}

stamp=$prefix/versions
wanted=$(versions)
if [[ -f "$stamp" && "$(cat "$stamp")" == "$wanted" ]]; then
  log "up to date: $prefix"
  exit 0
fi

# A deb-src entry for the same archives, suites and components as the binary entries.
has_sources() { apt-cache showsrc --only-source giflib 2>/dev/null | grep -q '^Package:'; }

add_deb_src() {
  local deb822=/etc/apt/sources.list.d/debian.sources
  if [[ -f $deb822 ]] && grep -q '^Types:.*\<deb\>' "$deb822"; then
    log "adding /etc/apt/sources.list.d/orvane-deb-src.sources"
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*[[:space:]]deb([[:space:]]|$)/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$deb822" |
      "${sudo[@]}" tee /etc/apt/sources.list.d/orvane-deb-src.sources >/dev/null
  elif grep -qs '^deb ' /etc/apt/sources.list; then
    log "adding /etc/apt/sources.list.d/orvane-deb-src.list"
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list |
      "${sudo[@]}" tee /etc/apt/sources.list.d/orvane-deb-src.list >/dev/null
  else
    local codename
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    log "adding /etc/apt/sources.list.d/orvane-deb-src.list for $codename"
    printf 'deb-src http://deb.debian.org/debian %s main\ndeb-src http://deb.debian.org/debian %s-updates main\ndeb-src http://deb.debian.org/debian-security %s-security main\n' \
      "$codename" "$codename" "$codename" |
      "${sudo[@]}" tee /etc/apt/sources.list.d/orvane-deb-src.list >/dev/null
  fi
  apt_update
}

if ! has_sources; then
  ((apt_updated)) || apt_update
  has_sources || add_deb_src
  has_sources || { log "apt has no source packages even after adding deb-src entries"; exit 1; }
fi

# Built in place; the stamp, written last, is what marks the prefix as complete.
prefix=${prefix%/}
marker=$prefix/.orvane-mingw-prefix
if [[ -d $prefix && -n "$(ls -A "$prefix")" && ! -f $marker && ! -f $stamp ]]; then
  log "$prefix is not empty and was not made by this script; set ORVANE_MINGW_PREFIX elsewhere"
  exit 1
fi
rm -rf "$prefix"
mkdir -p "$prefix"
touch "$marker"
work=$(mktemp -d "$prefix.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Unpacks a source package (Debian's patches applied) into $work/<name>; prints that directory.
# The version the Linux build has when the archive still offers it, else the newest one
# that downloads; $prefix/sources lists what was used.
fetch() {
  local name=$1 version=$2 dir=$work/$1 v
  local candidates=("$version")
  mapfile -t -O 1 candidates < <(apt-cache showsrc --only-source "$name" | sed -n 's/^Version: //p' | sort -u -V -r)
  for v in "${candidates[@]}"; do
    rm -rf "$dir/get" && mkdir -p "$dir/get"
    if (cd "$dir/get" && apt-get source -q --only-source "$name=$v" >"$dir/get.log" 2>&1); then
      [[ $v == "$version" ]] || log "warning: $name $version could not be fetched from the archive; built $v instead"
      echo "$name $v" >>"$prefix/sources"
      find "$dir/get" -mindepth 1 -maxdepth 1 -type d -print -quit
      return 0
    fi
  done
  cat "$dir/get.log" >&2
  log "no version of $name could be downloaded"
  exit 1
}

cmake_build() {
  local name=$1 source=$2
  shift 2
  mkdir -p "$work/$name"
  cmake -S "$source" -B "$work/$name/build" -G Ninja --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DORVANE_MINGW_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$work/$name/configure.log" 2>&1 ||
    { tail -n 40 "$work/$name/configure.log" >&2; exit 1; }
  cmake --build "$work/$name/build" -j "$jobs" >"$work/$name/build.log" 2>&1 ||
    { tail -n 40 "$work/$name/build.log" >&2; exit 1; }
  cmake --install "$work/$name/build" >"$work/$name/install.log" 2>&1 ||
    { tail -n 40 "$work/$name/install.log" >&2; exit 1; }
}

# giflib has only a Makefile for Unix; its library is a handful of C files.
build_giflib() {
  local source=$1 objects=() file
  mkdir -p "$work/giflib/obj" "$prefix/include" "$prefix/lib"
  for file in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    "$triple-gcc-posix" -O2 -Wall -c "$source/$file.c" -o "$work/giflib/obj/$file.o"
    objects+=("$work/giflib/obj/$file.o")
  done
  "$triple-ar" rcs "$prefix/lib/libgif.a" "${objects[@]}"
  install -m 644 "$source/gif_lib.h" "$prefix/include/"
}

version_of() { source_of "$1" | cut -d' ' -f2; }

t0=$SECONDS
log "building into $prefix"

log "libjpeg-turbo"
src=$(fetch libjpeg-turbo "$(version_of libjpeg62-turbo-dev)")
cmake_build libjpeg-turbo "$src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DREQUIRE_SIMD=ON

log "libpng"
src=$(fetch libpng1.6 "$(version_of libpng-dev)")
cmake_build libpng "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF

# Only the codecs that need nothing beyond zlib and our libjpeg: the Linux libtiff also
# reads JBIG, LZMA, ZSTD, WebP, LERC and 12-bit JPEG compressed files; this one refuses them.
log "libtiff"
src=$(fetch tiff "$(version_of libtiff-dev)")
cmake_build tiff "$src" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
  -Dcxx=OFF -Dzlib=ON -Djpeg=ON -Dpixarlog=ON -Dold-jpeg=ON -Djbig=OFF -Dlzma=OFF -Dzstd=OFF \
  -Dwebp=OFF -Dlerc=OFF -Djpeg12=OFF -Dlibdeflate=OFF -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GLUT=ON

log "giflib"
src=$(fetch giflib "$(version_of libgif-dev)")
build_giflib "$src"

log "googletest"
src=$(fetch googletest "$(version_of libgtest-dev)")
cmake_build googletest "$src" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

# CLI11 is header-only: the Linux build's own headers and package files, copied so the
# cross build need not see /usr/include.
mkdir -p "$prefix/include" "$prefix/share/cmake"
cp -r /usr/include/CLI "$prefix/include/"
cp -r /usr/share/cmake/CLI11 "$prefix/share/cmake/"

echo "$wanted" >"$stamp"
log "done in $((SECONDS - t0)) s: $prefix"
