#!/usr/bin/env bash
# The Windows installer as a person meets it, under wine: a silent per-user
# install, the files, Start-menu entry, link scheme and uninstall entry it
# leaves, lark.exe answering --version from the installed folder, the
# installed node.exe running the installed host that answers on loopback, and
# the uninstaller removing the program while the person's data stays byte for
# byte. Prints the installer's size and the install and uninstall times.
#
#   windows_installer_test.sh <Lark_X.Y.Z_x64-setup.exe> <version> <wine prefix folder>
#
# The prefix is made once (reporting Windows 10, which node.exe needs) and
# kept; a run starts by clearing what an earlier, failed run left in it.
set -uo pipefail
installer=$(realpath "$1") version=$2 prefix=$3

WINEPREFIX=$(realpath -m "$prefix")
export WINEPREFIX
export WINEDEBUG=-all
# Wine's .NET and HTML engines are downloads: never ask for them.
export WINEDLLOVERRIDES="mscoree=;mshtml="
export LARK_NO_DIALOGS=1

failures=0
work=$(mktemp -d)
host_pid=''
cleanup() {
  [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null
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

((failures == 0)) && echo "all passed" || echo "$failures failed"
((failures == 0))
