#!/usr/bin/env bash
# The program as a person starts it from a terminal: "--version" and "--help"
# answer on standard output and exit with 0 before anything starts. On Linux
# the answer must leave a fresh home untouched (no host started, nothing
# written) and needs no display or session bus, so no running Lark can be
# raised. lark.exe answers them with or without the WebView2 Runtime. In the
# test prefix no runtime is installed: any other start says where to get it,
# on standard error (no message box under LARK_NO_DIALOGS), and exits with 4.
# With a runtime found (a fixed-version folder named by
# WEBVIEW2_BROWSER_EXECUTABLE_FOLDER) it says it has no web view backend yet
# and exits with 3.
#
#   lark_exe_test.sh <program> <version> [emulator]
set -uo pipefail
exe=$1 version=$2
runner=(${3:+"$3"})
export LARK_NO_DIALOGS=1

failures=0
work=$(mktemp -d)
out=$work/out err=$work/err home=$work/home
trap 'rm -rf "$work"' EXIT

# matches <file> <regex>: the file matches (Windows line ends read as plain
# ones), or is empty when the regex is "".
matches() {
  if [[ -z $2 ]]; then [[ ! -s $1 ]]; else tr -d '\r' <"$1" | grep -Eq -- "$2"; fi
}

# expect <name> <exit code> <stdout regex> <stderr regex> <stderr regex that
# must not match, or ""> -- <args...>
expect() {
  local name=$1 code=$2 want_out=$3 want_err=$4 not_err=$5
  shift 6
  rm -rf "$home" && mkdir -p "$home"
  if [[ $exe == *.exe ]]; then
    "${runner[@]}" "$exe" "$@" >"$out" 2>"$err"
  else
    env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_DATA_HOME="$home/data" \
      XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" \
      timeout 60 "${runner[@]}" "$exe" "$@" >"$out" 2>"$err"
  fi
  local got=$?
  local problems=()
  ((got == code)) || problems+=("exit code $got, expected $code")
  matches "$out" "$want_out" || problems+=("standard output does not match /$want_out/")
  matches "$err" "$want_err" || problems+=("standard error does not match /$want_err/")
  if [[ -n $not_err ]] && grep -Eq -- "$not_err" "$err"; then problems+=("standard error matches /$not_err/"); fi
  local written
  written=$(find "$home" -mindepth 1 | head -n 5)
  [[ -z $written ]] || problems+=("it wrote to the home: $written")
  if ((${#problems[@]})); then
    ((failures++))
    echo "FAIL $name: ${problems[*]}"
    echo "  stdout: $(cat "$out")"
    echo "  stderr: $(cat "$err")"
  else
    echo "ok   $name"
  fi
}

expect "version"              0 "^Lark $version\$"          ''      ''      -- --version
expect "help"                 0 "^Usage: lark .*--minimized" ''      ''      -- --help

if [[ $exe == *.exe ]]; then
  norun="^Lark $version can't open its window because the Microsoft Edge WebView2 Runtime is not installed: get it from https://[^ ]+ and start Lark again\.\$"
  nowv="^Lark $version can't open its window: this Windows build has no web view backend yet"
  link="The link it was given was not opened"
  unset WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
  expect "plain start"          4 ''                 "$norun" "$link" --
  expect "start at sign-in"     4 ''                 "$norun" "$link" -- --minimized
  expect "opened link"          4 ''                 "Runtime is not installed.*$link" '' -- "lark://pair?payload=abc"
  expect "link and another arg" 4 ''                 "$norun" "$link" -- "lark://pair?payload=abc" --minimized
  expect "version among others" 4 ''                 "$norun" ''      -- --version --minimized

  # A runtime folder (its DLL need not load: the program stops before it).
  runtime=$work/runtime
  mkdir -p "$runtime/EBWebView/x64"
  printf MZ >"$runtime/EBWebView/x64/EmbeddedBrowserWebView.dll"
  # Wine shows the machine's root as drive Z:.
  export WEBVIEW2_BROWSER_EXECUTABLE_FOLDER="Z:${runtime//\//\\}"
  expect "runtime found"          3 ''                 "$nowv"  "$link" --
  expect "version, runtime found" 0 "^Lark $version\$" ''     ''      -- --version

  # The manifest asks for per-monitor DPI awareness.
  if grep -aq '<dpiAwareness[^>]*>PerMonitorV2, PerMonitor</dpiAwareness>' "$exe"; then
    echo "ok   manifest: per-monitor DPI awareness"
  else
    ((failures++))
    echo "FAIL manifest: lark.exe carries no per-monitor DPI awareness"
  fi
fi

((failures == 0))
