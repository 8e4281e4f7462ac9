#!/usr/bin/env bash
# Debian's source of an installed library, unpacked once into the cache the
# mingw builds share (${LARK_MINGW_CACHE:-~/.cache/lark-mingw}):
#   debian-source.sh <source package> <installed binary package>
# prints the unpacked folder, <cache>/src/<source>-<version>. The version is
# the installed binary package's, so the Windows build uses the same code as
# the Linux one. The source comes through a private apt folder whose deb-src
# entries are the system's own entries with the type changed; the system's
# lists and caches are never touched.
set -euo pipefail

source_name=$1 binary=$2
cache="${LARK_MINGW_CACHE:-$HOME/.cache/lark-mingw}"
version="$(dpkg-query -W -f='${source:Version}' "$binary" 2>/dev/null || true)"
if [ -z "$version" ]; then
  echo "debian-source: $binary is not installed (run scripts/setup.sh)" >&2
  exit 1
fi
unpacked="$cache/src/$source_name-$version"
if [ -f "$unpacked/.complete" ]; then
  echo "$unpacked"
  exit 0
fi

work="$cache/work-$source_name"
rm -rf "$work" "$unpacked"
mkdir -p "$work/apt/sources" "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src" "$cache/src"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$f" > "$work/apt/sources/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$work/apt/sources/from-sources-list.list"
fi
apt_private=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/apt/sources"
  -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache" -o APT::Sandbox::User=root -qq)
echo "debian-source: fetching the $source_name $version source package" >&2
apt-get "${apt_private[@]}" update >&2
(cd "$work/src" && apt-get "${apt_private[@]}" source --download-only "$source_name=$version" >&2)
dsc="$(ls "$work"/src/"${source_name}"_*.dsc | head -n1)"
dpkg-source --no-check -x "$dsc" "$unpacked" >&2
touch "$unpacked/.complete"
rm -rf "$work"
echo "$unpacked"
