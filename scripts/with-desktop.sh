#!/usr/bin/env bash
# Runs a command inside a private desktop session: a virtual X display (unless
# one is given in LARK_KEEP_DISPLAY), a private D-Bus session bus and an unlocked
# gnome-keyring, so windows, single instance, notifications and the key store
# are real but touch nothing of the person's own session.
set -euo pipefail

if [[ ${1:-} != --inner ]]; then
  exec dbus-run-session -- "$0" --inner "$@"
fi
shift

if [[ -z ${LARK_KEEP_DISPLAY:-} ]]; then
  for n in $(seq 90 140); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
    break
  done
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
fi

# A fresh keyring (a throw-away password: an empty one makes the daemon prompt),
# unlocked for this session only.
export XDG_DATA_HOME=${XDG_DATA_HOME:-$(mktemp -d)}
dbus-update-activation-environment DISPLAY XDG_DATA_HOME 2>/dev/null || true
export GSETTINGS_BACKEND=memory
eval "$(printf 'lark' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
export NO_AT_BRIDGE=1

"$@"
