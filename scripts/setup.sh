#!/usr/bin/env bash
# Installs what building, running and testing Lark needs on Debian 12:
# Debian packages (only those missing) and the npm packages of package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  libnotify-dev libsecret-1-dev libsodium-dev libbrotli-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libboost-dev libx11-dev libgtest-dev libgmock-dev googletest
  nodejs npm
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools webkit2gtk-driver chromium
  xdotool imagemagick librsvg2-bin webp xterm fonts-dejavu-core procps openbox wmctrl
  python3-gi gir1.2-glib-2.0 python3-pyatspi at-spi2-core
  minisign desktop-file-utils zstd dpkg-dev fakeroot
  clang-tidy cppcheck clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 nsis autoconf automake libtool
)

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  # Node.js may come from elsewhere than Debian; a working node and npm are enough.
  if [[ $p == nodejs || $p == npm ]] && command -v "${p/nodejs/node}" >/dev/null 2>&1; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing Debian packages: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm ci only when the lock file changed since the last install.
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -f node_modules/.lark-lock || $(cat node_modules/.lark-lock) != "$lock_sum" ]]; then
  echo "setup: installing npm packages"
  # No install scripts: browser-driver packages must not try to download browsers.
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  echo "$lock_sum" > node_modules/.lark-lock
fi

# libsodium, Brotli's decoder and zlib for the Windows cross build: fetched from
# Debian's source packages into ~/.cache/lark-mingw, libsodium built there
# once (a no-op when already there).
bash scripts/mingw-libsodium.sh >/dev/null
bash scripts/debian-source.sh brotli libbrotli-dev >/dev/null
bash scripts/debian-source.sh zlib zlib1g-dev >/dev/null
