#!/usr/bin/env bash
# Install benchmark: from the bundle file to Lark's first window, for a person
# installing it fresh. Each round unpacks the bundle, runs its install.sh into
# a fresh home, starts the installed program through ~/.local/bin/lark and
# waits for its window to be mapped. Prints every round and the median.
#
# Run inside scripts/with-desktop.sh with a bundle made by scripts/package.sh:
#   bash scripts/package.sh --build-dir build-release --out /tmp/lark-packages
#   bash scripts/with-desktop.sh bash bench/install/run.sh /tmp/lark-packages/lark-*-linux-x86_64.tar.gz [rounds]
set -euo pipefail

bundle=${1:?usage: run.sh BUNDLE.tar.gz [rounds]}
rounds=${2:-5}
[[ -f $bundle ]] || { echo "no bundle at $bundle" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is missing" >&2; exit 1; }

now_ms() { date +%s%3N; }
times=()
for ((i = 1; i <= rounds; i++)); do
  home=$(mktemp -d "${TMPDIR:-/tmp}/lark-install-bench.XXXXXX")
  work=$home/download
  mkdir -p "$work"
  t0=$(now_ms)
  tar -xzf "$bundle" -C "$work"
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config bash "$work"/lark-*/install.sh >/dev/null
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache \
    LARK_HOST_DIR=$home/host BROWSER=true "$home/.local/bin/lark" >/dev/null 2>&1 &
  app=$!
  xdotool search --sync --onlyvisible --pid "$app" >/dev/null
  t1=$(now_ms)
  times+=($((t1 - t0)))
  echo "round $i: $((t1 - t0)) ms"
  kill -TERM "$app"
  wait "$app" 2>/dev/null || true
  rm -rf "$home"
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2; printf "bundle to first window: median %d ms of %d rounds (min %d, max %d)\n", m, NR, a[1], a[NR]}'
