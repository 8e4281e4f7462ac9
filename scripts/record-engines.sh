#!/usr/bin/env bash
# Records the real engines' streams for comparison with the stand-ins' fixtures: installs
# the engines' npm packages in a temporary folder and runs them in a network namespace
# with only loopback, against stand-in model servers on loopback. Needs root (unshare -n).
# Run by hand when an engine's version is raised:
#   sudo bash scripts/record-engines.sh [claude-version] [codex-version]
# Recordings go to host/test/fixtures/recorded/claude-<version>/ and codex-<version>/.
set -euo pipefail
cd "$(dirname "$0")/.."
claude_version=${1:-2.1.349}
codex_version=${2:-0.177.3}
# Codex will not put its sandbox helper under the system's temporary folder, so its home
# (and this whole folder) lives in the cache folder instead.
mkdir -p "${XDG_CACHE_HOME:-$HOME/.cache}"
tmp=$(mktemp -d "${XDG_CACHE_HOME:-$HOME/.cache}/lark-record.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
npm install --silent --no-audit --no-fund --prefix "$tmp/engines" \
  "@anthropic-ai/claude-code@$claude_version" "@openai/codex@$codex_version" >/dev/null
mkdir -p "$tmp/work" "$tmp/home" "$tmp/codex-work"
claude_out=$PWD/host/test/fixtures/recorded/claude-$claude_version
codex_out=$PWD/host/test/fixtures/recorded/codex-$codex_version
unshare -n bash -c '
  ip link set lo up
  HOME="$1" node scripts/record-engines/record-claude.mjs "$2" "$3" "$4"
  node scripts/record-engines/record-codex.mjs "$5" "$6" "$7" "$1"
' _ "$tmp/home" "$tmp/engines/node_modules/.bin/claude" "$claude_out" "$tmp/work" \
  "$tmp/engines/node_modules/.bin/codex" "$codex_out" "$tmp/codex-work"
echo "recorded into $claude_out and $codex_out"
