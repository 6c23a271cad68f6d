#!/usr/bin/env bash
# Installs every Debian package the build and the tests need (idempotent; run as root).
set -euo pipefail
pkgs=(cmake make g++ googletest libgtest-dev libbenchmark-dev libstb-dev
      g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-tools
      wine wine32:i386 xvfb xauth xdotool imagemagick x11-utils fonts-wine python3
      sox vorbis-tools lame sound-theme-freedesktop libopenal-dev libvorbis-dev locales nginx-light
      nsis zip clang libclang-rt-14-dev)
missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # Where the package starts its own service, it holds port 80, which the download
  # tests' nginx needs.
  if [[ " ${missing[*]} " == *" nginx-light "* ]] && [ -s /run/nginx.pid ]; then
    nginx -s quit || true
  fi
fi

# A locale with a decimal comma, so the tests can show that numbers in config.ini
# are read and written the same whatever locale a library switches the runtime to.
if ! locale -a 2>/dev/null | grep -qi '^fr_FR\.utf-\?8$'; then
  sed -i 's/^# *fr_FR.UTF-8 UTF-8/fr_FR.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^fr_FR.UTF-8 UTF-8' /etc/locale.gen || echo 'fr_FR.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
