#!/usr/bin/env bash
# The program as a person starts it from a terminal: "--version" and "--help"
# answer on standard output and exit with 0 before anything starts. On Linux
# the answer must leave a fresh home untouched (no host started, nothing
# written) and needs no display or session bus, so no running Lark can be
# raised. lark.exe answers them with or without the WebView2 Runtime. In the
# test prefix no runtime is installed: any other start says where to get it,
# on standard error (no message box under LARK_NO_DIALOGS), and exits with 4.
# A runtime found (a fixed-version folder named by
# WEBVIEW2_BROWSER_EXECUTABLE_FOLDER) that will not load is said in one
# sentence and the program exits with 3. On the stand-in runtime the window
# opens: the first page is served with its policy, and the bridge answers the
# page's requests (the version, an update check, the notification
# permission) with their ids, then the requests the document made at its
# first run in the Linux shell (fixtures/first-run-bridge.jsonl) in the same
# shapes, save those first_run_replay.mjs says differ under wine and why.
#
#   lark_exe_test.sh <program> <version> [emulator] [stand-in runtime DLL]
set -uo pipefail
exe=$1 version=$2
runner=(${3:+"$3"})
standin_dll=${4:-}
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
  broken="^Lark couldn't show its document: the runtime could not be loaded \(0x[0-9A-F]{8}\)\.\$"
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
  expect "runtime that won't load" 3 ''                 "$broken" ''     --
  expect "version, runtime found" 0 "^Lark $version\$" ''     ''      -- --version

  if [[ -n $standin_dll ]]; then
    # The stand-in's folder is <runtime>\EBWebView\x64\<dll>.
    standin=$(dirname "$(dirname "$(dirname "$standin_dll")")")
    export WEBVIEW2_BROWSER_EXECUTABLE_FOLDER="Z:${standin//\//\\}"
    report=$work/first-page
    # After its own three requests the stand-in replays the document's first
    # run as recorded from the Linux shell.
    recording=$(dirname "$0")/fixtures/first-run-bridge.jsonl
    replay=$work/replay
    node "$(dirname "$0")/first_run_replay.mjs" requests "$recording" >"$replay"
    WINEDEBUG=-all LARK_STANDIN_REPORT="Z:${report//\//\\}" LARK_STANDIN_REPLAY="Z:${replay//\//\\}" \
      "${runner[@]}" "$exe" >"$out" 2>"$err" &
    running=$!
    for _ in $(seq 1 240); do
      [[ -f $report ]] && break
      kill -0 "$running" 2>/dev/null || break
      sleep 0.5
    done
    # The window's close only hides it: the program is ended from outside.
    "${runner[@]}" taskkill /IM lark.exe /F >/dev/null 2>&1
    wait "$running"
    problems=()
    if [[ ! -f $report ]]; then
      problems+=("no first page was reported")
    else
      tr -d '\r' <"$report" >"$report.txt"
      grep -qx 'navigated https://lark.localhost/' "$report.txt" || problems+=("it did not open https://lark.localhost/")
      grep -qx 'status 200' "$report.txt" || problems+=("the document was not served")
      grep -qx 'Content-Type: text/html.*' "$report.txt" || problems+=("the document is not HTML")
      grep -q "^Content-Security-Policy: default-src 'self'.*'sha256-" "$report.txt" ||
        problems+=("no policy with the start script's hash")
      grep -qx 'document-scripts 1' "$report.txt" || problems+=("the start script was not added")
      grep -qxF "posted {\"lark-bridge\":\"reply\",\"id\":7,\"ok\":true,\"value\":\"$version\"}" "$report.txt" ||
        problems+=("the bridge did not answer app:version")
      # The updater and the notifications answer as on Linux (this build has
      # no release key).
      grep -qxF "posted {\"lark-bridge\":\"reply\",\"id\":8,\"ok\":false,\"error\":\"Automatic updates aren't enabled for this install yet. The release signing key must be configured before Lark can check or install updates.\"}" "$report.txt" ||
        problems+=("update_check did not answer that updates are not enabled")
      grep -qE '^posted \{"lark-bridge":"reply","id":9,"ok":true,"value":"(granted|denied)"\}$' "$report.txt" ||
        problems+=("notification:permission did not answer")
    fi
    if ((${#problems[@]})); then
      ((failures++))
      echo "FAIL first page on the stand-in runtime: ${problems[*]}"
      [[ -f $report.txt ]] && sed 's/^/  report: /' "$report.txt" | cut -c1-200
      echo "  stderr: $(cat "$err")"
    else
      echo "ok   first page on the stand-in runtime"
    fi
    # The recorded first run: each reply in the Linux shell's shape, or in
    # the shape the replay's table gives for wine, with its reason.
    if [[ -f $report.txt ]] && node "$(dirname "$0")/first_run_replay.mjs" compare "$recording" "$report.txt" >"$work/replayed"; then
      echo "ok   the document's first run replayed: every reply in its recorded shape"
      sed 's/^/       /' "$work/replayed"
    else
      ((failures++))
      echo "FAIL the document's first run replayed:"
      [[ -f $work/replayed ]] && sed 's/^/  /' "$work/replayed"
    fi
  fi

  # The manifest asks for per-monitor DPI awareness.
  if grep -aq '<dpiAwareness[^>]*>PerMonitorV2, PerMonitor</dpiAwareness>' "$exe"; then
    echo "ok   manifest: per-monitor DPI awareness"
  else
    ((failures++))
    echo "FAIL manifest: lark.exe carries no per-monitor DPI awareness"
  fi
fi

((failures == 0))
