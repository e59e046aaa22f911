#!/usr/bin/env bash
# The demo: install what is missing, build texmill, and convert the bundled sample to
# BLP1 and back. Results land in out/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target texmill
texmill=build/release/texmill

mkdir -p out
"$texmill" convert samples/texture.png out/texture.blp
"$texmill" convert out/texture.blp out/texture.png
"$texmill" convert samples/texture.png out/texture-palette.blp --blpFormat uncompressed2
"$texmill" stats out out/samples
