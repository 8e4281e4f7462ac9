#!/usr/bin/env bash
# The Windows installer as a person meets it, under wine: a silent per-user
# install, the files, Start-menu entry, link scheme and uninstall entry it
# leaves, lark.exe answering --version from the installed folder and taking
# a lark: link through the registered command line, the installed node.exe
# running the installed host that answers on loopback, and the uninstaller
# removing the program while the person's data stays byte for byte. Prints
# the installer's size and the install, update and uninstall times.
#
#   windows_installer_test.sh <Lark_X.Y.Z_x64-setup.exe> <version> <wine prefix folder> [<update builds>]
#
# With the folder of scripts/update-test-builds.sh --windows, Lark updates
# itself: A installed from its installer runs on the stand-in runtime, whose
# page asks it for "update_install" with B's installer offered by a release
# server on 127.0.0.1. A tampered or relabelled B is refused with nothing
# run; the real one is started by A with "/P /UPDATE", replaces A once it has
# ended and starts B, and the person's data stays byte for byte.
#
# The prefix is made once (reporting Windows 10, which node.exe needs) and
# kept; a run starts by clearing what an earlier, failed run left in it.
set -uo pipefail
installer=$(realpath "$1") version=$2 prefix=$3 updates=${4:-}

WINEPREFIX=$(realpath -m "$prefix")
export WINEPREFIX
export WINEDEBUG=-all
# Wine's .NET and HTML engines are downloads: never ask for them.
export WINEDLLOVERRIDES="mscoree=;mshtml="
export LARK_NO_DIALOGS=1

failures=0
work=$(mktemp -d)
host_pid='' server_pid=''
cleanup() {
  [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

check() {  # check <name> <command...>: the command succeeds
  local name=$1; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; ((failures++)); fi
}

# Runs a Windows program and waits for every process it started in the
# prefix (an uninstaller hands over to a copy of itself and returns at once).
# Its output goes to files: node.exe cannot write to a pipe under wine.
win() {
  wine "$@" </dev/null >"$work/out" 2>"$work/err"
  local code=$?
  wineserver -w
  tr -d '\r' <"$work/out" >"$work/stdout"
  return $code
}

# The value of a registry value under HKCU ("" for the default value), or
# nothing with a failure when it is absent.
reg_value() {
  local key=$1 name=$2
  local args=(/v "$name")
  [[ -z $name ]] && args=(/ve)
  wine reg query "HKCU\\$key" "${args[@]}" </dev/null >"$work/reg" 2>/dev/null || return 1
  wineserver -w
  # "    <name>    REG_SZ    <data>"
  tr -d '\r' <"$work/reg" | sed -n 's/^    .*    REG_[A-Z_]*    //p' | head -n1
}

since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }
absent() { ! reg_value "$@" >/dev/null; }

if [[ ! -f $WINEPREFIX/.lark-win10 ]]; then
  rm -rf "$WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  t0=$SECONDS
  { wineboot --init && wineserver -w && wine winecfg -v win10 && wineserver -w; } </dev/null >"$work/boot" 2>&1 ||
    { echo "could not make the wine prefix:"; cat "$work/boot"; exit 1; }
  touch "$WINEPREFIX/.lark-win10"
  echo "made the wine prefix $WINEPREFIX ($((SECONDS - t0)) s)"
fi

user_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n1)
win_user_dir="C:\\users\\$(basename "$user_dir")"
app_dir=$user_dir/AppData/Local/Programs/Lark
win_app_dir="$win_user_dir\\AppData\\Local\\Programs\\Lark"
host_home=$user_dir/AppData/Roaming/Lark/windows-host
start_menu=$user_dir/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\io.fernwick.windows'
scheme_key='Software\Classes\lark'

# What an earlier run that failed half-way left behind.
rm -rf "$app_dir" "$host_home" "$start_menu/Lark.lnk"
for key in "$uninstall_key" "$scheme_key"; do wine reg delete "HKCU\\$key" /f </dev/null >/dev/null 2>&1; done
wineserver -w

# The person's data from before the install: the host's home with a port of
# this test's choosing, and a file of their own in it.
port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
mkdir -p "$host_home"
printf '{"port": %s}\n' "$port" >"$host_home/config.json"
head -c 4096 /dev/urandom >"$host_home/notes.bin"

size=$(stat -c %s "$installer")
echo "installer: $(basename "$installer"), $size bytes"
check "installer is at most 40 MB" test "$size" -le 40000000

# Install, silently.
t0=$EPOCHREALTIME
win "$installer" /S
code=$?
echo "install took $(since "$t0") s"
check "silent install exits with 0 (got $code)" test "$code" -eq 0

for file in lark.exe node.exe uninstall.exe lark.ico host/package.json host/src/index.js host/bin/lark-host-ctl.js \
    host/node_modules/ws/package.json; do
  check "installed $file" test -f "$app_dir/$file"
done
check "Start-menu entry" test -f "$start_menu/Lark.lnk"
# A shell link keeps its target's path; the Start-menu entry must start lark.exe.
check "Start-menu entry starts lark.exe" grep -aq 'Programs\\Lark\\lark.exe' <(tr -d '\0' <"$start_menu/Lark.lnk")

want_command="\"$win_app_dir\\lark.exe\" \"%1\""
check "lark: scheme names the link protocol" test "$(reg_value "$scheme_key" 'URL Protocol'; echo .)" == $'\n.'
check "lark: scheme opens the installed lark.exe" test "$(reg_value "$scheme_key\\shell\\open\\command" '')" == "$want_command"
check "uninstall entry's name" test "$(reg_value "$uninstall_key" DisplayName)" == Lark
check "uninstall entry's version" test "$(reg_value "$uninstall_key" DisplayVersion)" == "$version"
check "uninstall entry's folder" test "$(reg_value "$uninstall_key" InstallLocation)" == "$win_app_dir"
check "uninstall entry's command" test "$(reg_value "$uninstall_key" UninstallString)" == "\"$win_app_dir\\uninstall.exe\""
check "uninstall entry's silent command" \
  test "$(reg_value "$uninstall_key" QuietUninstallString)" == "\"$win_app_dir\\uninstall.exe\" /S"

win "$app_dir/lark.exe" --version
check "installed lark.exe --version" test "$(cat "$work/stdout")" == "Lark $version"

# A lark: link as the system opens it: the registered command line with the
# link for "%1". Wine does not read per-user classes when it opens a link
# (notes-windows.md), so the command is taken from the registry and started
# as written. Without a WebView2 Runtime the program says so and adds that
# the link it was given was not opened: it read the argument as a lark: link.
link='lark://pair?payload=abc%20def&x=1'
command=$(reg_value "$scheme_key\\shell\\open\\command" '')
if [[ $command =~ ^\"([^\"]+)\"\ \"%1\"$ ]]; then
  win "${BASH_REMATCH[1]}" "$link"
  code=$?
  tr -d '\r' <"$work/err" >"$work/link.err"
  check "a lark: link starts the installed lark.exe with it (exit $code)" \
    grep -q "^Lark $version can't open its window.* The link it was given was not opened\.$" "$work/link.err"
else
  check "the lark: command line has the form \"<program>\" \"%1\" ($command)" false
fi

# The installed node.exe runs the installed host in the default home.
win "$app_dir/node.exe" --version
node_version=$(cat "$work/stdout")
check "installed node.exe runs ($node_version)" grep -Eq '^v[0-9]+\.' "$work/stdout"
wine "$app_dir/node.exe" "$win_app_dir\\host\\src\\index.js" </dev/null >"$work/host.out" 2>&1 &
host_pid=$!
answer=''
for _ in $(seq 1 240); do
  if [[ -s $host_home/admin.token ]]; then
    answer=$(curl -s --max-time 2 -H "x-lark-admin: $(cat "$host_home/admin.token")" "http://127.0.0.1:$port/admin/devices")
    [[ -n $answer ]] && break
  fi
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.25
done
check "installed host answers on 127.0.0.1:$port ($answer)" test "$answer" == '{"devices":[]}'
refused=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "http://127.0.0.1:$port/admin/devices")
check "installed host wants its admin token ($refused)" test "$refused" == 401
kill "$host_pid" 2>/dev/null
wait "$host_pid" 2>/dev/null
host_pid=''
wineserver -k 2>/dev/null
wineserver -w

# The data as the person leaves it before uninstalling.
(cd "$host_home" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/data.before"
check "the host kept its state in the home" grep -q 'state.json' "$work/data.before"

# The update step: the running Lark (A) starts the installer with /P /UPDATE
# and ends. The installer asks nothing and waits for A to end, then installs
# over the copy in place (a host file the new version does not have is gone)
# and starts lark.exe again, which says here that it has no WebView2 Runtime.
# A is the installed lark.exe showing its message box, which keeps it running
# until it is ended.
touch "$app_dir/host/src/left-over.js"
env -u LARK_NO_DIALOGS wine "$app_dir/lark.exe" </dev/null >"$work/a.out" 2>&1 &
a_pid=$!
box_shown() { xdotool search --name '^Lark$' >/dev/null 2>&1; }
for _ in $(seq 1 120); do
  box_shown && break
  sleep 0.25
done
check "the running Lark shows its message box" box_shown
t0=$EPOCHREALTIME
wine "$installer" /P /UPDATE </dev/null >"$work/out" 2>"$work/err" &
b_pid=$!
# Longer than a whole install takes here: the installer must still be
# waiting, with nothing replaced.
sleep 30
check "the update waits while Lark runs" kill -0 "$b_pid"
check "the update replaced nothing while Lark runs" test -e "$app_dir/host/src/left-over.js"
kill "$a_pid" 2>/dev/null
wait "$a_pid" 2>/dev/null
wait "$b_pid"
code=$?
wineserver -w
echo "update took $(since "$t0") s (30 s of it with Lark still running)"
check "passive update exits with 0 (got $code)" test "$code" -eq 0
check "update replaced the host's files" test ! -e "$app_dir/host/src/left-over.js"
check "update kept the installed files" test -f "$app_dir/host/src/index.js" -a -f "$app_dir/node.exe"
check "update started lark.exe again" grep -q "^Lark $version can't open its window" "$work/err"
(cd "$host_home" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/data.updated"
check "update kept the person's data byte for byte" cmp -s "$work/data.before" "$work/data.updated"

t0=$EPOCHREALTIME
win "$app_dir/uninstall.exe" /S
code=$?
echo "uninstall took $(since "$t0") s"
check "silent uninstall exits with 0 (got $code)" test "$code" -eq 0
check "program folder removed" test ! -e "$app_dir"
check "Start-menu entry removed" test ! -e "$start_menu/Lark.lnk"
check "uninstall entry removed" absent "$uninstall_key" DisplayName
check "lark: scheme removed" absent "$scheme_key\\shell\\open\\command" ''
(cd "$host_home" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/data.after"
check "the person's data kept byte for byte" cmp -s "$work/data.before" "$work/data.after"

if [[ -n $updates ]]; then
  read -r version_a version_b <"$updates/versions"
  port=$(cat "$updates/port")
  standin=$(realpath "$updates/standin")
  release=$work/release
  mkdir -p "$release"
  python3 -m http.server --bind 127.0.0.1 --directory "$release" "$port" >"$work/server.log" 2>&1 &
  server_pid=$!
  name_b=Lark_${version_b}_x64-setup.exe

  # publish signed|tampered|relabelled: the release manifest offering B's
  # installer, signed as scripts/release.sh signs ("lark <version> <file
  # name>"); tampered: changed after signing; relabelled: signed as another
  # version than the manifest offers.
  publish() {
    local signed_as=$version_b
    [[ $1 == relabelled ]] && signed_as=9.9.9
    rm -f "$release"/*
    cp "$updates/packages/$name_b" "$release/$name_b"
    minisign -S -s "$updates/keys/lark.key" -m "$release/$name_b" -x "$release/$name_b.minisig" \
      -t "lark $signed_as $name_b" >/dev/null
    [[ $1 == tampered ]] && printf 'x' >>"$release/$name_b"
    SIG=$(base64 -w0 "$release/$name_b.minisig") URL="http://127.0.0.1:$port/$name_b" VERSION=$version_b node -e '
      const e = process.env;
      const entry = { signature: e.SIG, url: e.URL };
      console.log(JSON.stringify({ version: e.VERSION, notes: "Lark " + e.VERSION, pub_date: new Date().toISOString(),
        platforms: { "windows-x86_64": entry } }));' >"$release/latest.json"
  }

  # start_lark: the installed lark.exe on the stand-in runtime, whose page
  # asks for update_install (id 100) after its first three requests; the
  # report of what it answered lands in $work/report.
  printf '%s\n' '{"lark-bridge":"request","id":100,"name":"update_install","args":{}}' >"$work/replay"
  start_lark() {
    rm -f "$work/report"
    WEBVIEW2_BROWSER_EXECUTABLE_FOLDER="Z:${standin//\//\\}" LARK_STANDIN_REPORT="Z:${work//\//\\}\\report" \
      LARK_STANDIN_REPLAY="Z:${work//\//\\}\\replay" wine "$app_dir/lark.exe" </dev/null >"$work/lark.out" 2>&1 &
    lark_pid=$!
  }
  # reported <regex>: waits up to 3 minutes for a report with a matching line.
  reported() {
    for _ in $(seq 1 720); do
      [[ -f $work/report ]] && tr -d '\r' <"$work/report" | grep -Eq -- "$1" && return 0
      sleep 0.25
    done
    return 1
  }
  end_lark() {
    wine taskkill /IM lark.exe /F </dev/null >/dev/null 2>&1
    wait "$lark_pid" 2>/dev/null
    wineserver -w
  }

  # What an earlier run's update left: the program and the profile's record
  # of the highest version installed (which refuses B as already installed).
  rm -rf "$app_dir" "$user_dir/AppData/Local/io.fernwick.windows"
  t0=$EPOCHREALTIME
  win "$updates/packages/Lark_${version_a}_x64-setup.exe" /S
  code=$?
  echo "install of A ($version_a) took $(since "$t0") s"
  check "A installs (exit $code)" test "$code" -eq 0
  win "$app_dir/lark.exe" --version
  check "A is installed" test "$(cat "$work/stdout")" == "Lark $version_a"
  (cd "$host_home" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/data.before"

  # A tampered or relabelled B: refused before anything runs; A goes on.
  declare -A refusal=(
    [tampered]='"ok":false,"error":"The signature verification failed"'
    [relabelled]="\"ok\":false,\"error\":\"The update's signature is for version 9.9.9, not $version_b.\""
  )
  for kind in tampered relabelled; do
    publish "$kind"
    start_lark
    if reported '^posted \{"lark-bridge":"reply","id":100,'; then
      reply=$(tr -d '\r' <"$work/report" | grep '"id":100,' | sed 's/^posted //')
      check "a $kind B is refused ($reply)" grep -qF "${refusal[$kind]}" <<<"$reply"
      check "A still runs after refusing a $kind B" kill -0 "$lark_pid"
    else
      check "A answered update_install with a $kind B" false
      sed 's/^/  report: /' "$work/report" 2>/dev/null | cut -c1-200
    fi
    end_lark
  done
  win "$app_dir/lark.exe" --version
  check "A is still installed" test "$(cat "$work/stdout")" == "Lark $version_a"
  check "nothing was left in the updates folder" \
    test -z "$(find "$user_dir/AppData/Local/io.fernwick.windows/updates" -type f 2>/dev/null)"

  # The real B: A downloads it, checks its signature, starts it with
  # "/P /UPDATE" and ends; B waits for A to end, replaces it and starts.
  publish signed
  t0=$EPOCHREALTIME
  start_lark
  check "B started after replacing A" reported "^posted \{\"lark-bridge\":\"reply\",\"id\":7,\"ok\":true,\"value\":\"$version_b\"\}\$"
  echo "update from A to B, driven by A, took $(since "$t0") s"
  a_state=$(ps -o stat= -p "$lark_pid" 2>/dev/null)
  check "A ended for the update" test -z "$a_state" -o "${a_state:0:1}" == Z
  check "A downloaded $name_b" grep -q "GET /$name_b " "$work/server.log"
  end_lark
  win "$app_dir/lark.exe" --version
  check "B is installed" test "$(cat "$work/stdout")" == "Lark $version_b"
  check "the uninstall entry names B" test "$(reg_value "$uninstall_key" DisplayVersion)" == "$version_b"
  (cd "$host_home" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/data.updated"
  check "the update kept the person's data byte for byte" cmp -s "$work/data.before" "$work/data.updated"

  t0=$EPOCHREALTIME
  win "$app_dir/uninstall.exe" /S
  echo "uninstall of B took $(since "$t0") s"
  check "B uninstalled" test ! -e "$app_dir"
fi

((failures == 0)) && echo "all passed" || echo "$failures failed"
((failures == 0))
