#!/usr/bin/env bash
# Builds the Windows program and runs it under Wine against the demonstration lobby
# (server/demo_server.py), with the connection already filled in: press Enter in the "Connexion"
# dialog to log in.
#
#   bash tools/run-client.sh [--seconds N]
#
# Uses $DISPLAY, or a virtual screen (Xvfb) when DISPLAY is empty; then a screenshot
# is saved to build-win/run-client.png after the login. --seconds N ends everything
# after N seconds (without it, the run lasts until the program is closed).
# TOVRA_WIN_BUILD_DIR and TOVRA_DIST_DIR change the build folder and where tovra.exe
# goes (defaults build-win/ and dist/).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
seconds=0
win_build=${TOVRA_WIN_BUILD_DIR:-$repo/build-win}
dist=${TOVRA_DIST_DIR:-$repo/dist}
if [ "${1:-}" = "--seconds" ] && [ -n "${2:-}" ]; then
  seconds=$2
fi

if [ "$(id -u)" = 0 ]; then
  bash tools/setup.sh
else
  echo "Not root: skipping tools/setup.sh (the packages it lists must be installed)."
fi

echo "== Building the Windows program ($win_build, $dist/tovra.exe)"
cmake -S . -B "$win_build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTOVRA_DIST_DIR="$dist" >/dev/null
cmake --build "$win_build" --target tovra -j2
# The installer the lobby offers as an optional update (menu "Installer la dernière version").
bash tools/package.sh "$dist" "$repo/dist" >/dev/null || echo "(No installer made: the lobby offers no update.)"

python=$(command -v /usr/bin/python3 || command -v python3)
run_dir="$win_build/run-client"
mkdir -p "$run_dir"
# shellcheck source=tools/wine-env.sh
source tools/wine-env.sh

server_pid=""
client_pid=""
cleanup() {
  if [ -n "$client_pid" ]; then kill "$client_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  wine_stop_all
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wine_env_init "$run_dir/prefix" "$run_dir/home"
wine_start_display
wine_start_server
wine_make_prefix

echo "== Starting the demonstration server"
rm -f "$run_dir/port"
# The lobby keeps its accounts (new ones too) in the run folder, serves the
# repository's dist/ (sounds, installer) on 127.0.0.1:80, from which the client
# fetches the sounds it lacks into $dist/sounds.
[ -f "$run_dir/accounts.txt" ] || cp server/accounts.txt "$run_dir/accounts.txt"
mkdir -p "$dist/sounds"
"$python" server/demo_server.py --port 0 --port-file "$run_dir/port" --accounts "$run_dir/accounts.txt" \
  --dist "$repo/dist" --record "$run_dir/record.jsonl" &
server_pid=$!
for _ in $(seq 1 100); do
  [ -s "$run_dir/port" ] && break
  sleep 0.05
done
port=$(cat "$run_dir/port")

# The data folder %APPDATA%\KorvelanTovra with a config.ini that offers the local
# server, user name and password filled in (Windows-1252, CR LF).
roaming=$(wine_roaming_dir)
data="$roaming/KorvelanTovra"
if [ -L "$data" ]; then rm -f "$data"; fi
mkdir -p "$data"
printf '%s\r\n' \
  'language=fr' 'server.default=0' 'sound.device=-1' 'sound.volume=1' 'streams.allow=1' \
  'streams.volume=0.25' 'screenreader=0' 'log.on=0' 'confirmonexit=1' 'server.rememberpasswords=1' \
  "server=Serveur local de d$(printf '\xe9')monstration,127.0.0.1,$port,http://127.0.0.1/fr/about,http://127.0.0.1/fr/register,http://127.0.0.1/fr/lostpassword,127.0.0.1,/autodl,invite,demo1234" \
  > "$data/config.ini"

echo "== Starting $dist/tovra.exe on $DISPLAY (server 127.0.0.1:$port, user invite)"
echo "   Press Enter in the \"Connexion\" dialog to log in; close the window to end."
(cd "$dist" && exec wine ./tovra.exe) &
client_pid=$!

if [ -n "$WINE_ENV_XVFB_PID" ]; then
  # Nobody sees a virtual screen: log in for the user and keep a picture.
  for _ in $(seq 1 60); do
    if xdotool search --name '^Connexion$' >/dev/null 2>&1; then break; fi
    sleep 0.5
  done
  sleep 1
  id=$(xdotool search --name '^Connexion$' 2>/dev/null | head -n 1 || true)
  if [ -n "$id" ]; then
    xdotool windowfocus --sync "$id" key Return 2>/dev/null || true
    sleep 4
    import-im6.q16 -window root "$win_build/run-client.png" 2>/dev/null &&
      echo "Screenshot: $win_build/run-client.png"
  fi
fi

status=""
if [ "$seconds" -gt 0 ]; then
  for _ in $(seq 1 "$seconds"); do
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 1
  done
  if kill -0 "$client_pid" 2>/dev/null; then
    echo "== $seconds s are over: ending the program."
  else
    status=0
    wait "$client_pid" || status=$?
    client_pid=""
  fi
else
  status=0
  wait "$client_pid" || status=$?
  client_pid=""
fi
if [ -n "$status" ]; then
  echo "== tovra.exe ended with exit code $status"
fi
