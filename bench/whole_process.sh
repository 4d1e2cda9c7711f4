#!/usr/bin/env bash
# Whole-process timings on a made-up 4K screenshot: shotglaze with the
# example config (both effects on) and with both effects off, against an
# ImageMagick one-liner that does the same job (rounded corners and a
# blurred drop shadow, PNG to a pipe), when `convert` is installed.
# The editor is a stand-in that reads the PNG and discards it.
#
# Usage: bench/whole_process.sh [BUILD_DIR]   (uses hyperfine when installed)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" -j "$(nproc)" --target shotglaze make_example_screenshot >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/shotglaze-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/on/.config/vantadesk" "$work/off/.config/vantadesk" "$work/bin"
cp examples/config.json "$work/on/.config/vantadesk/config.json"
sed -e 's/"rounded_corners": true/"rounded_corners": false/' -e 's/"drop_shadow": true/"drop_shadow": false/' \
  examples/config.json > "$work/off/.config/vantadesk/config.json"
printf '#!/bin/sh\ncat > /dev/null\n' > "$work/bin/swappy"
chmod +x "$work/bin/swappy"
"$build/make_example_screenshot" "$work/shot.png" 3840 2160

bin=$(cd "$build" && pwd)/shotglaze
commands=(
  "HOME=$work/on PATH=$work/bin:/usr/bin:/bin $bin $work/shot.png"
  "HOME=$work/off PATH=$work/bin:/usr/bin:/bin $bin $work/shot.png"
)
names=("shotglaze, both effects" "shotglaze, effects off")
if command -v convert >/dev/null; then
  # Rounded corners by a mask of four circles and rectangles, then a shadow.
  commands+=("convert $work/shot.png \\( +clone -alpha extract -fill black -colorize 100 -fill white -draw 'roundrectangle 0,0 3839,2159 12,12' \\) -alpha off -compose CopyOpacity -composite \\( +clone -background black -shadow 63x20+0+8 \\) +swap -background none -compose over -layers merge +repage png:- | cat > /dev/null")
  names+=("ImageMagick one-liner")
fi

if command -v hyperfine >/dev/null; then
  args=()
  for i in "${!commands[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
  hyperfine --warmup 1 --runs 10 "${args[@]}"
else
  for i in "${!commands[@]}"; do
    start=$(date +%s%N)
    for _ in 1 2 3 4 5; do sh -c "${commands[$i]}"; done
    echo "${names[$i]}: $(( ($(date +%s%N) - start) / 5000000 )) ms per run"
  done
fi
