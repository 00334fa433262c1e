#!/usr/bin/env bash
# The engine as other programs use it: the build installed with `cmake --install --prefix`, the
# examples built against that install alone through the CMake package, a program built through
# pkg-config, both listing archives as `zipinfo -1` does and extracting them, and the shared
# library exporting nothing outside the korvella namespace.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD="$1" SRC="$2"
for tool in zip zipinfo pkg-config nm g++; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
export LC_ALL=C.UTF-8
T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT

cmake --install "$BUILD" --prefix "$T/p" >/dev/null
lib="$(dirname "$(find "$T/p" -name 'libkorvella-unzip.so.1' | head -n 1)")"
[ -n "$lib" ] && [ -f "$lib/libkorvella-unzip.so.1" ] || { echo "no libkorvella-unzip.so.1 installed"; exit 1; }
[ -f "$T/p/include/korvella/unzip/UnZipJobs.h" ] || { echo "no public headers installed"; exit 1; }
# Only the component's face: nothing of a run, the decoders or the workers.
if find "$T/p/include/korvella" -path '*extract*' -o -path '*workers*' | grep -q .; then
  echo "internal headers installed:"; find "$T/p/include/korvella" -type f; exit 1
fi

# Archives: folders, a nested file, a space, UTF-8 names, an empty folder; and one of the
# fixtures when they are there.
mkdir -p "$T/src/tree/sub dir/deeper" "$T/src/tree/empty"
echo first > "$T/src/tree/a.txt"
echo second > "$T/src/tree/sub dir/b.txt"
echo third > "$T/src/tree/sub dir/deeper/été.txt"
(cd "$T/src" && zip -qr ../a.zip tree)
archives=("$T/a.zip")
if [ -d "$SRC/../shared/fixtures" ]; then
  while IFS= read -r f; do archives+=("$f"); done \
    < <(find "$SRC/../shared/fixtures" -type f -iname '*.zip' | sort)
fi

cmake -S "$SRC/examples" -B "$T/examples" -G Ninja -DCMAKE_PREFIX_PATH="$T/p" >/dev/null
cmake --build "$T/examples" >/dev/null
export PKG_CONFIG_PATH="$lib/pkgconfig"
# shellcheck disable=SC2046
g++ -std=c++20 -o "$T/list-pc" "$SRC/examples/list.cpp" $(pkg-config --cflags --libs korvella-unzip) \
  -Wl,-rpath,"$lib"

checked=0
for a in "${archives[@]}"; do
  # An archive zipinfo cannot list is no yardstick.
  zipinfo -1 "$a" > "$T/expected" 2>/dev/null || continue
  for prog in "$T/examples/list" "$T/list-pc"; do
    "$prog" "$a" > "$T/listed" || { echo "$prog failed on $a"; exit 1; }
    diff -u "$T/expected" "$T/listed" || { echo "$prog lists $a otherwise than zipinfo -1"; exit 1; }
  done
  checked=$((checked + 1))
done
echo "listed $checked archives as zipinfo -1 does"

"$T/examples/extract" "$T/a.zip" "$T/out" > "$T/extracted"
diff -r "$T/src/tree" "$T/out/tree"
grep -q "^$(zipinfo -1 "$T/a.zip" | wc -l) made, 0 not$" "$T/extracted" || { cat "$T/extracted"; exit 1; }
# An archive that cannot be read is said, and the status says so.
"$T/examples/extract" "$T/missing.zip" "$T/out2" 2> "$T/err" && { echo "a missing archive passed"; exit 1; }
grep -q "missing.zip" "$T/err"

# The shared library exports the korvella namespace and nothing else.
outside="$(nm -DC --defined-only "$lib/libkorvella-unzip.so.1" | cut -c 20- |
  grep -vE '^(KORVELLA_UNZIP_1|((typeinfo|typeinfo name|vtable|VTT) for |(non-)?virtual thunk to )?korvella::)' || true)"
if [ -n "$outside" ]; then
  echo "exported outside korvella::"; echo "$outside" | head -n 20; exit 1
fi
readelf -d "$lib/libkorvella-unzip.so.1" | grep -q 'SONAME.*libkorvella-unzip.so.1'
echo "install, CMake package, pkg-config and exports as expected"
