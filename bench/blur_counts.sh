#!/usr/bin/env bash
# What one box blur of a 3840 x 2160 image executes at each radius, counted by
# valgrind's cachegrind rather than timed, so that two radii can be compared
# on a machine whose speed moves from minute to minute. For each radius it
# prints, beyond a run at radius 0 (which only copies):
#   - the instructions executed;
#   - the data reads and writes that miss a simulated second-level cache of
#     this processor's size (each is a 64-byte line fetched from further out).
# The loops are those Highway's dispatch picks for the processor valgrind
# shows the program (valgrind has no AVX-512, so AVX2 on an x86-64 that has
# it); the first line names them, as the blur reports its target.
#
# Usage: bench/blur_counts.sh [BUILD_DIR]   (default build; built first)
# Environment: RADII="2 20 127 128 200 400"
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/install-deps valgrind >&2
cmake --build "$build" --target shotglaze_blur_once >/dev/null

# cachegrind's geometry of cpu0's data cache of one level, "bytes,ways,line",
# as the processor describes it (cachegrind needs the true associativity: a
# 48 KiB cache of 12 ways has 64 sets, and it refuses a count of sets that is
# no power of two); without a description (no /sys, as in a chroot), DEFAULT.
cache_geometry() {
  local f
  for f in /sys/devices/system/cpu/cpu0/cache/index*; do
    [[ -r $f/level ]] || continue
    if [[ $(cat "$f/level") == "$1" && $(cat "$f/type") != Instruction ]]; then
      local s; s=$(cat "$f/size"); s=${s%K}
      echo "$((s * 1024)),$(cat "$f/ways_of_associativity"),$(cat "$f/coherency_line_size")"
      return
    fi
  done
  echo "$2"
}
l1=$(cache_geometry 1 32768,8,64)
l2=$(cache_geometry 2 1048576,8,64)

# Prints "instructions misses" for one radius; stops the script with
# valgrind's own output when cachegrind fails.
count() {
  local out
  if ! out=$(valgrind --tool=cachegrind --cache-sim=yes --D1="$l1" --LL="$l2" \
    --cachegrind-out-file=/dev/null "$build/shotglaze_blur_once" "$1" 2>&1 >/dev/null); then
    echo "$out" >&2
    echo "blur_counts.sh: cachegrind failed at radius $1 (D1 $l1, LL $l2)" >&2
    return 1
  fi
  awk '/I *refs/ {gsub(",", "", $4); i = $4} /LLd misses/ {gsub(",", "", $4); m = $4} END {print i, m}' <<<"$out"
}

loops=$(valgrind --tool=none "$build/shotglaze_blur_once" 0 2>&1 >/dev/null | sed -n 's/^loops: //p')
counts=$(count 0)
read -r base_i base_m <<<"$counts"
radii=(${RADII:-2 20 127 128 200 400})
echo "3840 x 2160, second-level cache simulated at $((${l2%%,*} / 1024)) KiB; the blur's loops: ${loops:-(not told)}"
printf '%8s %16s %14s %18s\n' radius instructions "x radius ${radii[0]}" "L2 misses (lines)"
ref=
for r in "${radii[@]}"; do
  counts=$(count "$r")
  read -r i m <<<"$counts"
  i=$((i - base_i)); m=$((m - base_m))
  [[ -z $ref ]] && ref=$i
  printf '%8s %16s %14s %18s\n' "$r" "$i" "$(awk -v a="$i" -v b="$ref" 'BEGIN {printf "%.2f", a / b}')" "$m"
done
