#!/usr/bin/env bash
# Writes the committed seed corpus under fuzz/corpus/: small files of each
# format, made from a 7 x 5 pattern written here, by ImageMagick, libwebp's
# tools and a few byte-level writers; and a few configuration files. The
# fixtures under tests/fixtures are seeds as well (scripts/fuzz adds them),
# so this covers what they do not.
set -euo pipefail
cd "$(dirname "$0")"
out=corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out/config"
grep -v '^#' formats.txt | while read -r format; do mkdir -p "$out/$format"; done

# The pattern: 7 x 5 RGBA, colour ramps with a transparent corner and
# half-transparent middle.
pattern() {
  printf 'P7\nWIDTH 7\nHEIGHT 5\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n'
  for y in 0 1 2 3 4; do
    for x in 0 1 2 3 4 5 6; do
      a=255
      [ "$x" -eq 0 ] && [ "$y" -eq 0 ] && a=0
      [ "$y" -eq 2 ] && a=128
      printf "\\x$(printf %02x $((x * 36)))\\x$(printf %02x $((y * 60)))\\x$(printf %02x $(((x + y) * 20)))\\x$(printf %02x $a)"
    done
  done
}
pattern > "$tmp/rgba.pam"
im() { convert "$tmp/rgba.pam" "$@"; }

im PNG32:"$out/png/rgba8.png"
im -depth 16 PNG64:"$out/png/rgba16.png"
im -colorspace Gray -alpha off "$out/png/grey8.png"
im -alpha off -type Palette "$out/png/palette.png"
im -interlace PNG "$out/png/interlaced.png"
im -alpha off -quality 90 "$out/jpg/rgb.jpg"
im -alpha off -interlace JPEG "$out/jpg/progressive.jpg"
im -alpha off -sampling-factor 2x2 "$out/jpg/yuv420.jpg"
im "$out/gif/still.gif"
convert -delay 10 "$tmp/rgba.pam" \( "$tmp/rgba.pam" -flip \) -loop 0 "$out/gif/anim.gif"
im -define tiff:alpha=unassociated -compress Zip "$out/tiff/rgba8_deflate.tif"
im -alpha off -compress JPEG "$out/tiff/rgb_jpeg.tif"
im -alpha off -compress RLE -type Palette "$out/tiff/palette_packbits.tif"
im "$out/tga/rgba32.tga"
im -compress RLE "$out/tga/rgba32_rle.tga"
im -define dds:compression=dxt5 "$out/dds/dxt5.dds"
im -define dds:compression=none "$out/dds/rgba.dds"
im -define bmp:format=bmp3 -alpha off "$out/bmp/rgb24_v3.bmp"
im -define bmp:format=bmp4 "$out/bmp/rgba32_v4.bmp"
im "$out/bmp/rgba32_v5.bmp"
im "$out/ico/rgba32.ico"
im -alpha off "$out/hdr/rgb.hdr"
# OpenEXR from the project's own fixtures, by OpenEXR's tools (Debian's openexr):
# tiles, levels, compressions, two parts.
fixtures=../tests/fixtures/exr
exrmaketiled -m -t 2 2 -z piz "$fixtures/rgba_float.exr" "$out/exr/mipmap_piz.exr"
exrmaketiled -r -t 2 1 -z rle "$fixtures/rgb_half.exr" "$out/exr/ripmap_rle.exr"
exrmaketiled -t 4 4 -z b44 "$fixtures/rgb_half.exr" "$out/exr/tiled_b44.exr"
exrmaketiled -t 3 2 -z dwaa "$fixtures/y_half.exr" "$out/exr/tiled_dwaa.exr"
exrmaketiled -t 8 8 -z pxr24 "$fixtures/rgba_float.exr" "$tmp/pxr24.exr"
exrmultipart -combine -i "$fixtures/rgb_half.exr::one" "$tmp/pxr24.exr::two" -o "$out/exr/two_parts.exr" -override 1 >/dev/null
im -alpha off "$out/pnm/rgb8.ppm"
im -colorspace Gray -alpha off "$out/pnm/grey8.pgm"
im -monochrome "$out/pnm/bw.pbm"
cp "$tmp/rgba.pam" "$out/pnm/rgba8.pam"
im -alpha off -compress none "$out/pnm/rgb_ascii.ppm"
cwebp -quiet -lossless "$out/png/rgba8.png" -o "$out/webp/lossless.webp"
cwebp -quiet -q 60 -alpha_q 50 "$out/png/rgba8.png" -o "$out/webp/lossy_alpha.webp"
im -flip -flop "$tmp/turned.png"
img2webp -loop 0 -d 100 -lossless "$out/png/rgba8.png" -lossy "$tmp/turned.png" -o "$out/webp/anim.webp" 2>/dev/null

# farbfeld: magic, width, height, then 16-bit big-endian RGBA.
{
  printf 'farbfeld\x00\x00\x00\x03\x00\x00\x00\x02'
  for v in 0000 ffff 8000 ffff  ffff 0000 0000 8000  0102 0304 0506 0708  ffff ffff ffff 0000  1234 5678 9abc def0  0000 0000 0000 ffff; do
    printf "\\x${v:0:2}\\x${v:2:2}"
  done
} > "$out/ff/rgba16.ff"

# QOI, written op by op: RGBA, RGB, a run, an index, a diff, a luma, the end mark.
qoi() {  # width height channels ops...
  printf "qoif\\x00\\x00\\x00\\x$(printf %02x "$1")\\x00\\x00\\x00\\x$(printf %02x "$2")\\x$(printf %02x "$3")\\x00"
  shift 3
  for op in "$@"; do printf "$op"; done
  printf '\x00\x00\x00\x00\x00\x00\x00\x01'
}
qoi 4 3 4 '\xff\x10\x20\x30\x80' '\xfe\x40\x50\x60' '\xc2' '\x00' '\x6b' '\xa0\x88' '\x35' '\xc1' '\xff\x00\x00\x00\x00' '\x9f\xff' > "$out/qoi/rgba_ops.qoi"
qoi 3 2 3 '\xfe\xff\x00\x00' '\xfe\x00\xff\x00' '\xc0' '\xfe\x00\x00\xff' '\x40' '\x3d' > "$out/qoi/rgb_ops.qoi"

cfg() { printf '%s\n' "$2" > "$out/config/$1.json"; }
cfg full '{
  "screenshot": {
    "rounded_corners": true,
    "corner_radius": 12,
    "drop_shadow": true,
    "shadow_blur_radius": 20.5,
    "shadow_offset_x": -3e0,
    "shadow_offset_y": 8,
    "shadow_color": [0, 0, 0, 160]
  }
}'
cfg extra_members '{"other": {"a": [1, 2.5e-3, null, false, "x\u00e9\n"]}, "screenshot": {"rounded_corners": false,
 "corner_radius": 0, "drop_shadow": false, "shadow_blur_radius": 0, "shadow_offset_x": 0, "shadow_offset_y": 0,
 "shadow_color": [255, 255, 255, 255], "unknown": {}}}'
cfg strings '{"s": "\"\\\/\b\f\n\r\t\ud83d\ude00", "screenshot": {}}'
cfg numbers '[0, -0, 1.5e-400, 123.456e+7, -1E308, 3.4028235e38, 16777217]'
printf '\xef\xbb\xbf{"screenshot": null}\n' > "$out/config/bom.json"
