#!/usr/bin/env bash
# Builds Lark (document, shell and the development host's packages) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
npm run -s build:ui
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARK_AUTOMATION=OFF >/dev/null
cmake --build build-release -j "$(nproc)" --target lark

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  shot=${TMPDIR:-/tmp}/lark-screenshot.png
  echo "Lark is a desktop app and this session has no display (DISPLAY is not set)."
  echo "Run this command again from a desktop session to use it. For now Lark starts"
  echo "on a virtual display; a screenshot will be written to $shot in 8 seconds."
  echo "Press Ctrl+C to stop."
  exec bash scripts/with-desktop.sh bash -c '
    ./build-release/src/shell/lark "$@" & app=$!
    sleep 8; import -window root "'"$shot"'" && echo "Screenshot: '"$shot"'"
    wait $app' lark "$@"
fi
exec ./build-release/src/shell/lark "$@"
