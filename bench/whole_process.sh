#!/usr/bin/env bash
# Whole-process timings on made-up screenshots at 1920 x 1080, 3840 x 2160 and
# 7680 x 4320 ("make_example_screenshot ... desktop"), and at 3840 x 2160 also
# over a grainy, photograph-like wallpaper ("make_example_screenshot ...
# photo", some 10 MB as a PNG). For each input, in one run:
#   - shotglaze with both effects (corner radius 12, shadow blur 20, offset
#     0 and 10, black), with each effect alone, and with both off; then both
#     effects framed: padding 64, a border of 4 and a gradient, and the same
#     with a 3840 x 2160 wallpaper (made by make_example_screenshot) in the
#     gradient's place; the editor is a stand-in that reads the PNG and
#     discards it;
#   - the floor: shotglaze_floor (libspng decode, our filter, libdeflate
#     level 1, the PNG written to a pipe);
#   - ImageMagick's convert on one thread, doing the same jobs: both effects,
#     and decode plus re-encode at zlib level 1 with adaptive filtering.
# Every median is printed as a ratio to the floor of the same input in the
# same run, with the spread (interquartile range over the median) and the
# peak resident memory of one run under /usr/bin/time -v.
#
# Usage: bench/whole_process.sh [BUILD_DIR]
#   BUILD_DIR (default build) is built first; a directory that is no CMake
#   build directory is taken as it is: it must hold shotglaze,
#   shotglaze_floor and make_example_screenshot.
# The packages it needs (hyperfine, python3, time and, unless IMAGEMAGICK=0,
# imagemagick) are installed first, as scripts/install-deps does.
# Environment:
#   SHOTGLAZE_BEFORE=/path/to/shotglaze  also time another build of the binary
#                                        on the same inputs (rows "before: ...")
#   INPUTS="3840x2160:desktop 3840x2160:photo"
#                                        the inputs, SIZE:PICTURE (default: the
#                                        desktop at all three sizes and the
#                                        photo at 3840 x 2160)
#   SIZES="1920x1080 3840x2160"          the desktop alone at these sizes
#   RUNS=10                              runs per command (7680 x 4320: half;
#                                        ImageMagick: 3, 1 at 7680 x 4320)
#   IMAGEMAGICK=0                        leave out ImageMagick (minutes at 8K)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/sandbox.sh
build=${1:-build}
if [[ -n ${SIZES:-} ]]; then
  inputs=${INPUTS:-$(for s in $SIZES; do printf '%s:desktop ' "$s"; done)}
else
  inputs=${INPUTS:-1920x1080:desktop 3840x2160:desktop 3840x2160:photo 7680x4320:desktop}
fi
runs=${RUNS:-10}
use_im=${IMAGEMAGICK:-1}
needed=(hyperfine python3 time)
((use_im)) && needed+=(imagemagick)
scripts/install-deps "${needed[@]}" >&2
if [[ -f $build/CMakeCache.txt ]]; then
  cmake --build "$build" -j 6 --target shotglaze make_example_screenshot shotglaze_floor >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/shotglaze-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
standin_swappy "$work/bin" /dev/null

# One HOME per configuration: rounded_corners, drop_shadow, and the frame's
# members, if any.
configs=(both corners shadow off frame wallpaper)
declare -A corners=([both]=true [corners]=true [shadow]=false [off]=false [frame]=true [wallpaper]=true)
declare -A shadow=([both]=true [corners]=false [shadow]=true [off]=false [frame]=true [wallpaper]=true)
declare -A label=([both]="both effects" [corners]="rounded corners only" [shadow]="drop shadow only"
  [off]="both effects off" [frame]="both effects, padding 64, border, gradient"
  [wallpaper]="both effects, padding 64, border, 4K wallpaper")
"$build/make_example_screenshot" "$work/wallpaper.png" 3840 2160
frame='"padding": 64, "border": {"width": 4, "color": [255, 255, 255, 255]}'
declare -A extra=([both]="" [corners]="" [shadow]="" [off]=""
  [frame]=", $frame, \"background_gradient\": {\"from\": [255, 120, 80, 255], \"to\": [90, 60, 200, 255], \"angle\": 135}"
  [wallpaper]=", $frame, \"background_image\": \"$work/wallpaper.png\"")
for c in "${configs[@]}"; do
  sandbox_config "$work/$c" <<EOF
{
  "screenshot": {
    "rounded_corners": ${corners[$c]},
    "corner_radius": 12,
    "drop_shadow": ${shadow[$c]},
    "shadow_blur_radius": 20,
    "shadow_offset_x": 0,
    "shadow_offset_y": 10,
    "shadow_color": [0, 0, 0, 255]${extra[$c]}
  }
}
EOF
done

bin=$(cd "$build" && pwd)/shotglaze
floor=$(cd "$build" && pwd)/shotglaze_floor
binaries=("$bin")
prefixes=("")
if [[ -n ${SHOTGLAZE_BEFORE:-} ]]; then
  binaries+=("$(realpath "$SHOTGLAZE_BEFORE")")
  prefixes+=("before: ")
fi

: > "$work/rows"
for input in $inputs; do
  size=${input%:*}
  picture=${input#*:}
  w=${size%x*}
  h=${size#*x}
  shot="$work/shot-$size-$picture.png"
  "$build/make_example_screenshot" "$shot" "$w" "$h" "$picture"
  n=$runs
  ((w * h > 3840 * 2160)) && n=$(((runs + 1) / 2))

  names=("floor")
  commands=("$floor $shot | cat > /dev/null")
  for b in "${!binaries[@]}"; do
    for c in "${configs[@]}"; do
      names+=("${prefixes[$b]}shotglaze, ${label[$c]}")
      commands+=("HOME=$work/$c PATH=$work/bin:/usr/bin:/bin ${binaries[$b]} $shot")
    done
  done
  args=()
  for i in "${!commands[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
  echo "== $size $picture ($(stat -c %s "$shot") bytes): $n runs per command" >&2
  hyperfine --warmup 1 --runs "$n" --style basic --export-json "$work/times-$input.json" "${args[@]}" >&2

  for i in "${!commands[@]}"; do
    /usr/bin/time -v -o "$work/mem" sh -c "${commands[$i]}"
    kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/mem")
    printf '%s\t%s\t%s\n' "$input" "${names[$i]}" "$kib" >> "$work/rows"
  done

  if ((use_im)); then
    # Its shadow blurs with a Gaussian of sigma 20 and takes seconds (minutes
    # at 7680 x 4320), so a few runs, each timed and measured at once; the
    # wall clock's 10 ms steps do not matter there.
    # The Debian package's convert, whatever else comes first on PATH.
    im="MAGICK_THREAD_LIMIT=1 /usr/bin/convert"
    im_names=("ImageMagick, both effects" "ImageMagick, decode and re-encode")
    im_commands=("$im $shot \\( +clone -alpha extract -fill black -colorize 100 -fill white -draw 'roundrectangle 0,0 $((w - 1)),$((h - 1)) 12,12' \\) -alpha off -compose CopyOpacity -composite \\( +clone -background black -shadow 100x20+0+10 \\) +swap -background none -compose over -layers merge +repage -quality 15 png:- | cat > /dev/null"
      "$im $shot -quality 15 png:- | cat > /dev/null")
    im_runs=3
    ((w * h > 3840 * 2160)) && im_runs=1
    for i in "${!im_commands[@]}"; do
      echo "== $size $picture: ${im_names[$i]}, $im_runs runs" >&2
      for ((r = 0; r < im_runs; r++)); do
        /usr/bin/time -f '%e %M' -o "$work/im" sh -c "${im_commands[$i]}"
        read -r secs kib < "$work/im"
        printf '%s\t%s\t%s\t%s\n' "$input" "${im_names[$i]}" "$kib" "$secs" >> "$work/rows"
      done
    done
  fi
done

python3 - "$work" $inputs <<'EOF'
import json, statistics, sys
work, inputs = sys.argv[1], sys.argv[2:]
mem, extra = {}, {}
for line in open(f"{work}/rows"):
    size, name, kib, *secs = line.rstrip("\n").split("\t")
    mem[(size, name)] = max(mem.get((size, name), 0), int(kib))
    if secs:
        extra.setdefault(size, {}).setdefault(name, []).append(float(secs[0]))
print("| size | job | median ms | ratio to floor | spread (IQR / median) | peak RSS MiB |")
print("|---|---|---:|---:|---:|---:|")
for size in inputs:
    results = json.load(open(f"{work}/times-{size}.json"))["results"]
    results += [{"command": name, "times": t} for name, t in extra.get(size, {}).items()]
    dims, picture = size.split(":")
    label = dims.replace("x", " x ") + ("" if picture == "desktop" else f", {picture} wallpaper")
    stats = {}
    for r in results:
        t = sorted(r["times"])
        q = statistics.quantiles(t, n=4) if len(t) > 1 else [t[0]] * 3
        stats[r["command"]] = (statistics.median(t), (q[2] - q[0]) / statistics.median(t))
    floor = stats["floor"][0]
    for r in results:
        name = r["command"]
        med, spread = stats[name]
        print(f"| {label} | {name} | {med * 1000:.0f} | {med / floor:.2f} | "
              f"{spread * 100:.1f} % | {mem[(size, name)] / 1024:.1f} |")
EOF
