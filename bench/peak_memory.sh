#!/usr/bin/env bash
# Peak memory of the real binary per input, next to the bound it should stay
# under. Each case is one line at the bottom: a name, the input's file name
# (its extension chooses the decoder), width, height and bytes per pixel of
# the decoded native layout, the bound, and the command that writes the
# input to "$out" (with $w, $h and $work set). Bounds:
#   image      native pixels (w * h * bytes) + the RGBA image (w * h * 4)
#              + the file + 40 MB
#   allowance  the 512 MiB memory allowance + 40 MB (inputs that must be
#              refused)
# Inputs are generated here, by Pillow, libjpeg-turbo's cjpeg, libtiff's
# tiffcp and small
# writers of this script's own. The editor is a stand-in that captures the
# PNG; HOME is a temporary directory whose config switches both effects off,
# so the peak is the loading's (plus the encoding of a smooth picture).
# Peaks are /usr/bin/time -v's maximum resident set size.
#
# Usage: bench/peak_memory.sh [BUILD_DIR | PATH_TO_SHOTGLAZE] [NAME_FILTER]
# Installs what it needs first, as scripts/install-deps does: time (for
# /usr/bin/time), python3-pil, libjpeg-turbo-progs and libtiff-tools.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/sandbox.sh
scripts/install-deps time python3 python3-pil libjpeg-turbo-progs libtiff-tools >&2
target=${1:-build}
filter=${2:-}
if [[ -d $target ]]; then
  cmake --build "$target" -j 6 --target shotglaze >/dev/null
  bin=$(cd "$target" && pwd)/shotglaze
else
  bin=$(realpath "$target")
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/shotglaze-peak.XXXXXX")
writers=()
cleanup() {
  for pid in "${writers[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
sandbox_config "$work/home" <<'EOF'
{"screenshot": {"rounded_corners": false, "drop_shadow": false, "corner_radius": 0,
  "shadow_blur_radius": 0, "shadow_offset_x": 0, "shadow_offset_y": 0, "shadow_color": [0, 0, 0, 255]}}
EOF
standin_swappy "$work/bin" "$work/captured.png"

# ---- Input writers: gen KIND ARGS... writes $out ------------------------------
cat > "$work/gen.py" <<'EOF'
import struct, sys
from PIL import Image

kind, out, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
args = sys.argv[5:]

def smooth(mode):
    """A smooth picture: a gradient per channel, compressible in every format."""
    x = Image.linear_gradient("L").resize((w, h))
    y = Image.linear_gradient("L").rotate(90).resize((w, h))
    if mode == "L":
        return x
    rgb = Image.merge("RGB", (x, y, Image.new("L", (w, h), 128)))
    return rgb if mode == "RGB" else Image.merge("RGBA", (*rgb.split(), y))

if kind == "ppm":
    smooth("RGB").save(out, format="PPM")
elif kind == "pil":  # FORMAT MODE [option=value ...]
    fmt, mode = args[0], args[1]
    options = dict(a.split("=", 1) for a in args[2:])
    im = smooth("RGB").quantize(64) if mode == "P" else smooth(mode)
    im.save(out, format=fmt, **options)
elif kind == "qoi":  # CHANNELS: one pixel then runs of it, the end marker
    channels = int(args[0])
    body = bytearray([0xFE, 10, 20, 30] if channels == 3 else [0xFF, 10, 20, 30, 40])
    left = w * h - 1
    body += bytes([0xC0 | 61]) * (left // 62)
    if left % 62:
        body.append(0xC0 | (left % 62 - 1))
    with open(out, "wb") as f:
        f.write(b"qoif" + struct.pack(">IIBB", w, h, channels, 0) + body + b"\0" * 7 + b"\1")
elif kind == "dds":  # dxt1 | rgba32
    head = bytearray(128)
    head[0:4] = b"DDS "
    struct.pack_into("<IIII", head, 4, 124, 0x1007, h, w)
    struct.pack_into("<I", head, 4 + 72, 32)
    if args[0] == "dxt1":
        struct.pack_into("<II", head, 4 + 76, 0x4, int.from_bytes(b"DXT1", "little"))
        data = bytes([0x1F, 0xF8, 0x00, 0x00, 0, 0, 0, 0]) * (((w + 3) // 4) * ((h + 3) // 4))
    else:
        struct.pack_into("<IIIIIIII", head, 4 + 76, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0)
        data = bytes([30, 20, 10, 255]) * (w * h)
    with open(out, "wb") as f:
        f.write(head + data)
elif kind == "farbfeld":
    with open(out, "wb") as f:
        f.write(b"farbfeld" + struct.pack(">II", w, h))
        row = struct.pack(">HHHH", 1000, 20000, 40000, 65535) * w
        for _ in range(h):
            f.write(row)
elif kind == "bmp_rle8_skip":  # RLE8 codes that end at once: every pixel skipped
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 1, 2, 0, 0, 1, 0)
    with open(out, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 60, 0, 0, 58) + info + bytes((10, 20, 30, 0)) + b"\0\1")
elif kind == "bmp_v5":  # 32-bit BI_BITFIELDS with alpha, 124-byte header, top-down
    masks = struct.pack("<4I", 0xFF0000, 0xFF00, 0xFF, 0xFF000000)
    info = struct.pack("<IiiHHIIiiII", 124, w, -h, 1, 32, 3, w * h * 4, 0, 0, 0, 0) + masks
    info += bytes(124 - len(info))
    with open(out, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 138 + w * h * 4, 0, 0, 138) + info)
        f.write(smooth("RGBA").tobytes("raw", "BGRA"))
elif kind == "hdr":  # run-length scanlines, each channel in runs of 127
    line = bytearray((2, 2, w >> 8, w & 255))
    for value in (100, 120, 140, 128):
        left = w
        while left:
            n = min(127, left); line += bytes((128 + n, value)); left -= n
    with open(out, "wb") as f:
        f.write(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (h, w))
        for _ in range(h):
            f.write(line)
else:
    sys.exit("unknown kind " + kind)
EOF

gen() { /usr/bin/python3 "$work/gen.py" "$1" "$out" "$w" "$h" "${@:2}"; }
# cjpeg OPTIONS...: a smooth RGB picture through cjpeg.
jpeg() { gen ppm && mv "$out" "$out.ppm" && cjpeg -quality 90 "$@" "$out.ppm" > "$out" && rm "$out.ppm"; }
# tiffcp MODE OPTIONS...: a Pillow TIFF of MODE rewritten by libtiff's tiffcp.
tiff() { gen pil TIFF "$1" && mv "$out" "$out.in.tif" && tiffcp "${@:2}" "$out.in.tif" "$out" && rm "$out.in.tif"; }
# A FIFO fed by a background writer with more than the allowance of zeros.
fifo() {
  rm -f "$out"
  mkfifo "$out"
  (exec head -c 700M /dev/zero > "$out") &
  writers+=($!)
}
dev_zero() { ln -sf /dev/zero "$out"; }
# png_bomb NAME: one of the files of tests/fixtures/make_png_bombs.py (16 x 16
# pixels whose unused ancillary chunks inflate to 256 MiB each).
png_bomb() {
  [[ -d $work/bombs ]] || /usr/bin/python3 tests/fixtures/make_png_bombs.py "$work/bombs" >/dev/null
  cp "$work/bombs/$1.png" "$out"
}

# ---- Running one case ---------------------------------------------------------
printf '%-34s %10s %10s  %s\n' case "peak MB" "bound MB" result
run_case() {
  local name=$1 file=$2 bound_kind=$6 maker=("${@:7}")
  w=$3 h=$4
  local bpp=$5
  [[ -z $filter || $name == *$filter* ]] || return 0
  out="$work/$file"
  "${maker[@]}"
  local size=0
  [[ -f $out && ! -L $out ]] && size=$(stat -c %s "$out")
  local bound
  if [[ $bound_kind == allowance ]]; then
    bound=$((536870912 + 40000000))
  else
    bound=$((w * h * bpp + w * h * 4 + size + 40000000))
  fi
  local log="$work/time.log"
  HOME="$work/home" PATH="$work/bin:/usr/bin:/bin" /usr/bin/time -v "$bin" "$out" 2> "$log" || true
  local peak_kb result
  peak_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
  result=$(grep -m1 '^Error processing' "$log" | sed 's/.*: //' || true)
  [[ -n $result ]] || result=ok
  local verdict="within"
  (( peak_kb * 1024 <= bound )) || verdict="OVER"
  awk -v n="$name" -v p="$peak_kb" -v b="$bound" -v r="$verdict, $result" \
    'BEGIN { printf "%-34s %10.1f %10.1f  %s\n", n, p * 1024 / 1e6, b / 1e6, r }'
  rm -f "$out" "$work/captured.png"
}

# ---- The cases: name, file, width, height, native bytes per pixel, bound, maker
run_case "fifo of zeros"                   zeros.png    0    0    0 allowance fifo
run_case "/dev/zero"                       zero.png     0    0    0 allowance dev_zero
run_case "jpeg 4:2:0 baseline 24 MP"       a.jpg     6000 4000    3 image jpeg -sample 2x2,1x1,1x1
run_case "jpeg 4:4:4 baseline 24 MP"       a.jpg     6000 4000    3 image jpeg -sample 1x1,1x1,1x1
run_case "jpeg 4:2:0 progressive 24 MP"    a.jpg     6000 4000    3 image jpeg -sample 2x2,1x1,1x1 -progressive
run_case "jpeg 4:4:4 progressive 24 MP"    a.jpg     6000 4000    3 image jpeg -sample 1x1,1x1,1x1 -progressive
run_case "jpeg 4:1:0 progressive 24 MP"    a.jpg     6000 4000    3 image jpeg -sample 4x2,1x1,1x1 -progressive
run_case "jpeg grey progressive 24 MP"     a.jpg     6000 4000    1 image jpeg -grayscale -progressive
run_case "gif 24 MP"                       a.gif     6000 4000    4 image gen pil GIF P
run_case "tiff rgb8 lzw 24 MP"             a.tif     6000 4000    3 image gen pil TIFF RGB compression=tiff_lzw
run_case "tiff rgba8 raw 24 MP"            a.tif     6000 4000    4 image gen pil TIFF RGBA
run_case "tiff palette lzw 24 MP"          a.tif     6000 4000    4 image gen pil TIFF P compression=tiff_lzw
run_case "tiff rgb8 lzw one strip 24 MP"   a.tif     6000 4000    3 image tiff RGB -c lzw -r 4000
run_case "tiff palette one strip 24 MP"    a.tif     6000 4000    4 image tiff P -c lzw -r 4000
run_case "tiff rgb8 tiled 24 MP"           a.tif     6000 4000    4 image tiff RGB -c lzw -t -w 512 -l 512
run_case "tiff rgb8 planes 24 MP"          a.tif     6000 4000    4 image tiff RGB -c lzw -p separate -r 4000
run_case "tiff rgb8 jpeg one strip 24 MP"  a.tif     6000 4000    3 image tiff RGB -c jpeg:90 -r 4000
run_case "qoi rgb 24 MP"                   a.qoi     6000 4000    3 image gen qoi 3
run_case "qoi rgba 24 MP"                  a.qoi     6000 4000    4 image gen qoi 4
run_case "dds dxt1 24 MP"                  a.dds     6000 4000    4 image gen dds dxt1
run_case "dds rgba32 24 MP"                a.dds     6000 4000    4 image gen dds rgba32
run_case "farbfeld 24 MP"                  a.ff      6000 4000    8 image gen farbfeld
run_case "bmp rgb24 24 MP"                   a.bmp  6000 4000    3 image gen pil BMP RGB
run_case "bmp v5 rgba32 top-down 24 MP"      a.bmp  6000 4000    4 image gen bmp_v5
run_case "bmp rle8 all skipped 12 x 8388612" a.bmp    12 8388612 3 image gen bmp_rle8_skip
run_case "tga rgb24 24 MP"                   a.tga  6000 4000    3 image gen pil TGA RGB
run_case "tga rgba32 rle 24 MP"              a.tga  6000 4000    4 image gen pil TGA RGBA compression=tga_rle
run_case "hdr rle 24 MP"                     a.hdr  6000 4000   12 image gen hdr
run_case "ppm rgb8 24 MP"                    a.ppm  6000 4000    3 image gen ppm
run_case "pgm grey8 24 MP"                   a.pgm  6000 4000    1 image gen pil PPM L
run_case "png ztxt bomb 16 x 16"             a.png    16 16      4 image png_bomb ztxt_bomb
run_case "png itxt bomb 16 x 16"             a.png    16 16      4 image png_bomb itxt_bomb
run_case "png iccp bomb 16 x 16"             a.png    16 16      4 image png_bomb iccp_bomb
run_case "png all bombs rgba16 16 x 16"      a.png    16 16      8 image png_bomb all_bombs_rgba16
