#!/usr/bin/env bash
# Records the bridge requests the document makes at its first run in the
# Linux shell: a fresh home and key store, the local host started and paired
# by the document, until it only repeats its polls; each kind of request is
# kept once. Needs a shell built with LARK_AUTOMATION=ON (its
# LARK_BRIDGE_LOG switch; see src/shell/bridge_log.h: replies are kept as
# shapes, credentials withheld). Run by hand when the document's start-up
# changes:
#   bash scripts/record-first-run-bridge.sh [build/src/shell/lark]
# The recording goes to tests/shell/fixtures/first-run-bridge.jsonl, which the
# Windows stage replays into lark.exe (tests/shell/lark_exe_test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/src/shell/lark}
out=tests/shell/fixtures/first-run-bridge.jsonl
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/host"
port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
printf '{"port":%s}\n' "$port" >"$work/host/config.json"

HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache \
LARK_HOST_DIR=$work/host LARK_HOST_ENGINES=${LARK_HOST_ENGINES:-scripted} LARK_BRIDGE_LOG=$work/log.jsonl \
  bash scripts/with-desktop.sh bash -c '
    "$1" & app=$!
    log=$2 quiet=0 last=-1
    # Done when no new kind of request (its name and arguments) has come for
    # ten seconds: the document then only repeats its polls.
    for _ in $(seq 1 240); do
      sleep 0.5
      kinds=$(sed "s/\"seq\":[0-9]*,//" "$log" 2>/dev/null | sort -u | wc -l)
      if ((kinds == last)); then ((quiet++)); else quiet=0 last=$kinds; fi
      if grep -q "\"name\":\"start_local_host\".*\"ok\":true" "$log" 2>/dev/null && ((quiet >= 20)); then break; fi
    done
    kill "$app"; wait "$app" || true
  ' _ "$bin" "$work/log.jsonl"

[[ -s $work/log.jsonl ]] || { echo "nothing was recorded" >&2; exit 1; }
if ! grep -q '"name":"start_local_host".*"ok":true' "$work/log.jsonl"; then
  echo "the first run did not start the local host; what it asked:" >&2
  cat "$work/log.jsonl" >&2
  exit 1
fi
# In request order, each kind of request once (its first), the recorded
# port written as the fixture's own.
node -e '
  const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n").map(JSON.parse);
  lines.sort((a, b) => a.seq - b.seq);
  const seen = new Set();
  const first = lines.filter((l) => {
    const kind = JSON.stringify([l.name, l.args]);
    return !seen.has(kind) && seen.add(kind);
  });
  const text = first.map((l, i) => JSON.stringify({ ...l, seq: i })).join("\n") + "\n";
  process.stdout.write(text.replaceAll(":" + process.argv[2] + "/", ":4100/"));
' "$work/log.jsonl" "$port" >"$out"
echo "recorded $(wc -l <"$out") requests into $out"
