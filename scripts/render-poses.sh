#!/usr/bin/env bash
# Draws Lark's nine pose pictures: writes the SVG sources from their shared parts
# (ui/lark/poses.mjs), then rasterises each to a 512 x 512 WebP with transparency
# in ui/public/lark/, where the build serves them as lark/{pose}.webp.
# With --sheet FILE it also writes a PNG contact sheet of all nine for review.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing (librsvg2-bin)"; exit 1; }
command -v cwebp >/dev/null || { echo "cwebp is missing (webp)"; exit 1; }

node ui/lark/poses.mjs
mkdir -p ui/public/lark
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
poses=(hero hello listening thinking working done helping more needs)
for pose in "${poses[@]}"; do
  rsvg-convert -w 512 -h 512 -b none "ui/lark/src/$pose.svg" -o "$tmp/$pose.png"
  cwebp -quiet -q 88 -alpha_q 100 -exact "$tmp/$pose.png" -o "ui/public/lark/$pose.webp"
done

if [[ ${1:-} == --sheet && -n ${2:-} ]]; then
  sheet=$(realpath -m "$2")
  for pose in "${poses[@]}"; do dwebp -quiet "ui/public/lark/$pose.webp" -o "$tmp/$pose-back.png"; done
  (cd "$tmp" && montage "${poses[@]/%/-back.png}" -tile 3x3 -geometry 256x256+8+8 -background '#8a93a8' "$sheet")
fi
