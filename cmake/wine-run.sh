#!/usr/bin/env bash
# Runs a Windows program built here under wine: the cross build's emulator
# (CMAKE_CROSSCOMPILING_EMULATOR), so CTest and test discovery go through it.
#
#   [LARK_WINEPREFIX=<folder>] wine-run.sh program.exe [args...]
#
# The prefix is LARK_WINEPREFIX, or else "wineprefix" in the build folder that
# holds the program (the nearest folder above it with a CMakeCache.txt). It
# is made once, on first use; its registry and Credential Manager are the
# tests' own. Wine's standard output
# and error go to temp files, printed when it ends: a wine helper that lingers
# (conhost, wineserver) would otherwise hold CTest's pipes open until the
# test's time-out. Exits with the program's exit code.
set -uo pipefail

if (($# == 0)); then
  echo "usage: [LARK_WINEPREFIX=<folder>] wine-run.sh program.exe [args...]" >&2
  exit 125
fi
if [[ -z ${LARK_WINEPREFIX:-} ]]; then
  dir=$(cd "$(dirname "$1")" 2>/dev/null && pwd)
  while [[ -n $dir && $dir != / && ! -f $dir/CMakeCache.txt ]]; do dir=$(dirname "$dir"); done
  if [[ -z $dir || ! -f $dir/CMakeCache.txt ]]; then
    echo "wine-run.sh: $1 is in no build folder: set LARK_WINEPREFIX" >&2
    exit 125
  fi
  LARK_WINEPREFIX=$dir/wineprefix
fi

export WINEPREFIX=$LARK_WINEPREFIX
export WINEDEBUG=-all
# Wine's .NET and HTML engines are downloads: never ask for them.
export WINEDLLOVERRIDES="mscoree=;mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

mkdir -p "$(dirname "$WINEPREFIX")"
# CTest runs tests in parallel: one of them makes the prefix, the others wait.
exec 9>"$WINEPREFIX.lock"
flock 9
if [[ ! -f $WINEPREFIX/.lark-ready ]]; then
  rm -rf "$WINEPREFIX"
  if ! wineboot --init </dev/null >"$WINEPREFIX.init.log" 2>&1 || ! wineserver --wait; then
    echo "wine-run.sh: could not create the wine prefix $WINEPREFIX:" >&2
    cat "$WINEPREFIX.init.log" >&2
    exit 125
  fi
  touch "$WINEPREFIX/.lark-ready"
fi
# One server for the whole run: starting it again for every program costs
# seconds. It ends by itself once no program has used it for a while, and it
# never holds the caller's output open.
wineserver -p30 </dev/null >/dev/null 2>&1 || true
flock -u 9
exec 9>&-

out=$(mktemp "${TMPDIR:-/tmp}/lark-wine-out.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/lark-wine-err.XXXXXX")
trap 'rm -f "$out" "$err"' EXIT

wine "$@" </dev/null >"$out" 2>"$err"
code=$?
cat "$out"
cat "$err" >&2
exit "$code"
