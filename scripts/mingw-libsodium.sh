#!/usr/bin/env bash
# libsodium for the Windows cross build, from Debian's source package of the
# version this machine has installed, built once with mingw-w64 (static) and
# kept outside the clone:
#   ${LARK_MINGW_CACHE:-~/.cache/lark-mingw}/libsodium-<version>/{include,lib}
# Prints that folder. The source comes from scripts/debian-source.sh.
set -euo pipefail

cache="${LARK_MINGW_CACHE:-$HOME/.cache/lark-mingw}"
version="$(dpkg-query -W -f='${source:Version}' libsodium-dev 2>/dev/null || true)"
if [ -z "$version" ]; then
  echo "mingw-libsodium: libsodium-dev is not installed (run scripts/setup.sh)" >&2
  exit 1
fi
prefix="$cache/libsodium-$version"
if [ -f "$prefix/lib/libsodium.a" ] && [ -f "$prefix/include/sodium.h" ]; then
  echo "$prefix"
  exit 0
fi

source="$(bash "$(dirname "$0")/debian-source.sh" libsodium libsodium-dev)"
work="$cache/work-libsodium"
rm -rf "$work"
mkdir -p "$work"
# Built in a copy: autoreconf writes into the tree.
cp -a "$source" "$work/libsodium"

echo "mingw-libsodium: building it for mingw-w64 (a few minutes, once)" >&2
triple=x86_64-w64-mingw32
(
  cd "$work/libsodium"
  # Debian's source carries no generated configure script.
  autoreconf -fi >"$work/autoreconf.log" 2>&1 || { tail -n 30 "$work/autoreconf.log" >&2; exit 1; }
  ./configure --host="$triple" CC="$triple-gcc-posix" --prefix="$prefix.partial" \
    --disable-shared --enable-static --disable-dependency-tracking --disable-ssp >"$work/configure.log" 2>&1 ||
    { tail -n 30 "$work/configure.log" >&2; exit 1; }
  nice make -j"$(nproc)" >"$work/make.log" 2>&1 || { tail -n 30 "$work/make.log" >&2; exit 1; }
  make install >>"$work/make.log" 2>&1
)
rm -rf "$prefix"
mv "$prefix.partial" "$prefix"
rm -rf "$work"
echo "$prefix"
