#!/usr/bin/env bash
# Records the real engines' streams for comparison with the stand-ins' fixtures: installs
# the engines' npm packages in a temporary folder and runs them in a network namespace
# with only loopback, against stand-in model servers on loopback. Needs root (unshare -n).
# Run by hand when an engine's version is raised:
#   sudo bash scripts/record-engines.sh [claude-version]
# Recordings go to host/test/fixtures/recorded/claude-<version>/.
set -euo pipefail
cd "$(dirname "$0")/.."
version=${1:-2.1.349}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
npm install --silent --no-audit --no-fund --prefix "$tmp/engines" "@anthropic-ai/claude-code@$version" >/dev/null
mkdir -p "$tmp/work" "$tmp/home"
out=$PWD/host/test/fixtures/recorded/claude-$version
unshare -n bash -c '
  ip link set lo up
  HOME="$1" node scripts/record-engines/record-claude.mjs "$2" "$3" "$4"
' _ "$tmp/home" "$tmp/engines/node_modules/.bin/claude" "$out" "$tmp/work"
echo "recorded into $out"
