#!/usr/bin/env bash
# `cpack -G DEB` makes the Debian package from the build: its contents and its control fields.
# Usage: check_deb.sh BUILD_DIR VERSION WITH_READER(0|1)
set -euo pipefail
BUILD="$1" VERSION="$2" READER="$3"
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
(cd "$BUILD" && cpack -G DEB -B "$T" >"$T/cpack.log" 2>&1) || { cat "$T/cpack.log"; exit 1; }
deb="$(find "$T" -maxdepth 1 -name '*.deb' | head -n 1)"
[ -n "$deb" ] || { echo "no package made"; cat "$T/cpack.log"; exit 1; }
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' > "$T/contents"
need=(usr/bin/korvella-unzip usr/share/man/man1/korvella-unzip.1.gz usr/share/doc/korvella/LICENSE
      usr/share/doc/korvella/THIRD-PARTY-NOTICES usr/include/korvella/unzip/UnZipJobs.h
      usr/lib/.*libkorvella-unzip.so.1 usr/lib/.*pkgconfig/korvella-unzip.pc
      usr/lib/.*cmake/KorvellaUnzip/KorvellaUnzipConfig.cmake)
if [ "$READER" = 1 ]; then
  need+=(usr/bin/korvella-reader usr/share/man/man1/korvella-reader.1.gz
         usr/share/applications/korvella-reader.desktop usr/share/mime/packages/korvella-reader.xml
         usr/share/metainfo/com._3dkorvella.reader.metainfo.xml usr/share/icons/hicolor/
         usr/share/korvella/ruffle/ruffle.js)
fi
for path in "${need[@]}"; do
  grep -qE "^$path" "$T/contents" || { echo "missing from the package: $path"; cat "$T/contents"; exit 1; }
done
# Manual pages compressed, as the policy asks.
if grep -E '^usr/share/man/.*\.[0-9]$' "$T/contents"; then
  echo "manual pages not compressed"; exit 1
fi
[ "$(dpkg-deb -f "$deb" Package)" = korvella ] || { dpkg-deb -I "$deb"; exit 1; }
[ "$(dpkg-deb -f "$deb" Version)" = "$VERSION" ] || { dpkg-deb -I "$deb"; exit 1; }
depends="$(dpkg-deb -f "$deb" Depends)"
for dep in libc6 libssl3 zlib1g libzstd1 liblzma5; do
  echo "$depends" | grep -q "$dep" || { echo "Depends lacks $dep: $depends"; exit 1; }
done
# Stripped: no debugging sections left in the programs.
mkdir "$T/unpacked" && dpkg-deb -x "$deb" "$T/unpacked"
if readelf -S "$T/unpacked/usr/bin/korvella-unzip" | grep -q '\.debug_info'; then
  echo "korvella-unzip is not stripped"; exit 1
fi
echo "package $(basename "$deb") as expected"
