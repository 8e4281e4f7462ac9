#!/usr/bin/env bash
# lark.exe without a web view backend: "--version" answers and exits with 0;
# any other start says it cannot open its window, on standard error (no
# message box under LARK_NO_DIALOGS), and exits with 3.
#
#   lark_exe_test.sh <emulator> <lark.exe> <version>
set -uo pipefail
run=$1 exe=$2 version=$3
export LARK_NO_DIALOGS=1

failures=0
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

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
  "$run" "$exe" "$@" >"$out" 2>"$err"
  local got=$?
  local problems=()
  ((got == code)) || problems+=("exit code $got, expected $code")
  matches "$out" "$want_out" || problems+=("standard output does not match /$want_out/")
  matches "$err" "$want_err" || problems+=("standard error does not match /$want_err/")
  if [[ -n $not_err ]] && grep -Eq -- "$not_err" "$err"; then problems+=("standard error matches /$not_err/"); fi
  if ((${#problems[@]})); then
    ((failures++))
    echo "FAIL $name: ${problems[*]}"
    echo "  stdout: $(cat "$out")"
    echo "  stderr: $(cat "$err")"
  else
    echo "ok   $name"
  fi
}

nowv="^Lark $version can't open its window: this Windows build has no web view backend yet"
link="The link it was given was not opened"
expect "version"              0 "^Lark $version\$" ''      ''      -- --version
expect "plain start"          3 ''                 "$nowv"  "$link" --
expect "start at sign-in"     3 ''                 "$nowv"  "$link" -- --minimized
expect "opened link"          3 ''                 "$link"  ''      -- "lark://pair?payload=abc"
expect "link and another arg" 3 ''                 "$nowv"  "$link" -- "lark://pair?payload=abc" --minimized
expect "version among others" 3 ''                 "$nowv"  ''      -- --version --minimized

((failures == 0))
