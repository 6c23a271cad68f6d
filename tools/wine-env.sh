# Shared Wine set-up for the scripts in tools/ (source it; bash only).
#
#   wine_env_init PREFIX HOME_DIR   exports WINEPREFIX and the Wine variables; HOME
#                                   becomes HOME_DIR, whose .asoundrc gives ALSA a
#                                   null device when the machine has no sound card
#   wine_start_display              uses $DISPLAY, or starts an Xvfb when it is empty
#   wine_start_server               a persistent wineserver for this prefix
#   wine_make_prefix                wineboot and the registry keys, once per prefix
#   wine_stop_all                   stops what the functions above started (by pid)
#
# The black-box tests do the same in Python (tests/wine/harness.py) with a fresh
# prefix per run.

WINE_ENV_XVFB_PID=""
WINE_ENV_SERVER_PID=""

wine_env_init() {
  local prefix=$1 home_dir=$2
  mkdir -p "$prefix" "$home_dir"
  export WINEPREFIX=$prefix
  # No Mono or Gecko installer dialogs, no desktop menu entries, quiet fixme lines.
  export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d"
  export WINEDEBUG=${WINEDEBUG:-fixme-all}
  if ! grep -q '^ *[0-9]' /proc/asound/cards 2>/dev/null; then
    # Without a sound card the audio device could not open; a null device lets the
    # program start (nothing is heard).
    printf 'pcm.!default { type plug; slave.pcm "null" }\nctl.!default { type hw; card 0 }\n' \
      > "$home_dir/.asoundrc"
    export HOME=$home_dir
  fi
}

wine_start_display() {
  if [ -n "${DISPLAY:-}" ]; then
    return 0
  fi
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  # -displayfd: Xvfb picks a free display number and writes it to the pipe.
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  WINE_ENV_XVFB_PID=$!
  local number=""
  read -r -t 30 number < "$fifo" || true
  rm -f "$fifo"
  if [ -z "$number" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$number"
  echo "No DISPLAY: the program runs on a virtual screen, $DISPLAY (Xvfb)."
}

wine_start_server() {
  setsid wineserver -f -p >/dev/null 2>&1 &
  WINE_ENV_SERVER_PID=$!
  # Wait for its socket, so that wine does not start a server of its own. Debian's
  # Wine names a random folder in the prefix's "wineserver" file; upstream Wine
  # uses /tmp/.wine-<uid>.
  local dev ino dir i pointer
  read -r dev ino < <(stat -c '%d %i' "$WINEPREFIX")
  dir=$(printf 'server-%x-%x' "$dev" "$ino")
  for i in $(seq 1 300); do
    pointer=$(cat "$WINEPREFIX/wineserver" 2>/dev/null || true)
    if [ -S "/tmp/.wine-$(id -u)/$dir/socket" ] || { [ -n "$pointer" ] && [ -S "/tmp/$pointer/$dir/socket" ]; }; then
      return 0
    fi
    sleep 0.05
  done
  echo "wineserver did not start" >&2
  return 1
}

wine_make_prefix() {
  if [ -f "$WINEPREFIX/.tovra-prefix-ready" ]; then
    return 0
  fi
  echo "Making the Wine prefix $WINEPREFIX (about ten seconds, once)..."
  wine wineboot -i >/dev/null 2>&1 </dev/null
  local reg
  reg=$(mktemp --suffix=.reg)
  printf '%s\r\n' 'REGEDIT4' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Explorer]' '"Desktop"="Default"' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]' '"Default"="1024x768"' '' \
    '[HKEY_CURRENT_USER\Software\Wine\WineDbg]' '"ShowCrashDialog"=dword:00000000' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Drivers]' '"Audio"="alsa"' '' > "$reg"
  wine regedit /S "$(winepath -w "$reg" 2>/dev/null)" >/dev/null 2>&1 </dev/null
  rm -f "$reg"
  touch "$WINEPREFIX/.tovra-prefix-ready"
}

# The prefix's %APPDATA% folder (drive_c/users/<user>/AppData/Roaming).
wine_roaming_dir() {
  local d
  for d in "$WINEPREFIX"/drive_c/users/*/AppData/Roaming; do
    case "$d" in
      */users/Public/*) ;;
      *) echo "$d"; return 0 ;;
    esac
  done
  return 1
}

wine_stop_all() {
  if [ -n "$WINE_ENV_SERVER_PID" ]; then
    wineserver -k >/dev/null 2>&1 || true
    local i
    for i in $(seq 1 50); do
      kill -0 "$WINE_ENV_SERVER_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$WINE_ENV_SERVER_PID" 2>/dev/null || true
    WINE_ENV_SERVER_PID=""
  fi
  if [ -n "$WINE_ENV_XVFB_PID" ]; then
    kill "$WINE_ENV_XVFB_PID" 2>/dev/null || true
    WINE_ENV_XVFB_PID=""
  fi
}
