#!/usr/bin/env bash
# Makes the two Windows packages from a built dist/ folder:
#   - tovra.zip: a "Tovra" folder with tovra.exe, sounds\*.ogg and the players'
#     guide (guide-fr.txt), for players who unzip it anywhere;
#   - tovra-setup.exe: the NSIS installer of the same files (tools/installer.nsi),
#     which the client's "newVersion" update downloads and starts.
#
#   bash tools/package.sh [dist folder] [output folder]
#
# Defaults: $TOVRA_DIST_DIR or dist/ for both. The output folder is the one the
# demonstration lobby serves (dist/ by default), so that its update offer finds the
# installer. Build tovra.exe first (tools/run-tests.sh or tools/run-client.sh).
# Needs zip and nsis (tools/setup.sh installs them).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
dist=${1:-${TOVRA_DIST_DIR:-$repo/dist}}
out=${2:-$dist}
if [ ! -f "$dist/tovra.exe" ]; then
  echo "No $dist/tovra.exe: build the Windows program first." >&2
  exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/Tovra/sounds" "$out"
cp "$dist/tovra.exe" "$stage/Tovra/"
# The sounds come from the repository (tools/make-sounds.sh); a dist folder of its
# own may lack them.
sounds="$dist/sounds"
compgen -G "$sounds/*.ogg" >/dev/null || sounds="$repo/dist/sounds"
cp "$sounds"/*.ogg "$stage/Tovra/sounds/"
# The guide in Windows-1252 with CR LF, readable by Notepad and every reader.
if [ -f "$repo/docs/guide-fr.md" ]; then
  iconv -f UTF-8 -t CP1252//TRANSLIT "$repo/docs/guide-fr.md" | sed 's/$/\r/' > "$stage/Tovra/guide-fr.txt"
fi
# Fixed times and order, so the same files give the same archive.
find "$stage/Tovra" -exec touch -h -d '2000-01-01 00:00:00 UTC' {} +

rm -f "$out/tovra.zip"
(cd "$stage" && find Tovra | LC_ALL=C sort | zip -q -X -9 "$out/tovra.zip" -@)
echo "zip:       $out/tovra.zip ($(stat -c %s "$out/tovra.zip") bytes)"

makensis -V2 -INPUTCHARSET UTF8 -DSTAGE="$stage/Tovra" -DOUTFILE="$out/tovra-setup.exe" \
  "$repo/tools/installer.nsi"
echo "installer: $out/tovra-setup.exe ($(stat -c %s "$out/tovra-setup.exe") bytes)"
