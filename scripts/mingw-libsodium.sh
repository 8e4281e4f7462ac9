#!/usr/bin/env bash
# libsodium for the Windows cross build, from Debian's source package of the
# version this machine has installed, built once with mingw-w64 (static) and
# kept outside the clone:
#   ${LARK_MINGW_CACHE:-~/.cache/lark-mingw}/libsodium-<version>/{include,lib}
# Prints that folder. The source comes through a private apt folder whose
# deb-src entries are the system's own entries with the type changed; the
# system's lists and caches are never touched.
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

work="$cache/work-libsodium"
rm -rf "$work"
mkdir -p "$work/apt/sources" "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$f" > "$work/apt/sources/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$work/apt/sources/from-sources-list.list"
fi
apt_private=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/apt/sources"
  -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache" -o APT::Sandbox::User=root -qq)
echo "mingw-libsodium: fetching the libsodium $version source package" >&2
apt-get "${apt_private[@]}" update >&2
(cd "$work/src" && apt-get "${apt_private[@]}" source --download-only "libsodium=$version" >&2)
dsc="$(ls "$work"/src/libsodium_*.dsc | head -n1)"
dpkg-source --no-check -x "$dsc" "$work/src/libsodium" >&2

echo "mingw-libsodium: building it for mingw-w64 (a few minutes, once)" >&2
triple=x86_64-w64-mingw32
(
  cd "$work/src/libsodium"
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
