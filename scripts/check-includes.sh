#!/usr/bin/env bash
# Holds the direction of the C++ areas' dependencies: an area includes only
# its own headers, the areas listed for it below and the generated
# lark/build_info.h. Only the shell composes the others, and nothing includes
# the shell.
#
#   platform   → (nothing of ours)
#   localhost  → platform
#   update     → platform
#   commands   → platform, localhost
#   shell      → everything
set -uo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [platform]="platform"
  [localhost]="platform localhost"
  [update]="platform update"
  [commands]="platform localhost commands"
)

status=0
for area in "${!allowed[@]}"; do
  while IFS= read -r hit; do
    [[ -z $hit ]] && continue
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"${rest#*:}")
    [[ $target == lark ]] && continue  # the generated build settings
    if [[ " ${allowed[$area]} " != *" $target "* ]]; then
      echo "$file:$line: src/$area may not include \"$target/…\" (allowed: ${allowed[$area]})"
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "src/$area" --include='*.h' --include='*.cc' || true)
done
[[ $status -eq 0 ]] && echo "include directions hold"
exit $status
