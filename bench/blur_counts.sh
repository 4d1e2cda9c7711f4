#!/usr/bin/env bash
# What one box blur of a 3840 x 2160 image executes at each radius, counted by
# valgrind's cachegrind rather than timed, so that two radii can be compared
# on a machine whose speed moves from minute to minute. For each radius it
# prints, beyond a run at radius 0 (which only copies):
#   - the instructions executed;
#   - the data reads and writes that miss a simulated second-level cache of
#     this processor's size (each is a 64-byte line fetched from further out).
# The loops are those the program picks for the processor valgrind shows it
# (valgrind has no AVX-512, so AVX2 on an x86-64 that has it).
#
# Usage: bench/blur_counts.sh [BUILD_DIR]   (default build; built first)
# Environment: RADII="2 20 127 128 200 400"
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target shotglaze_blur_once >/dev/null
command -v valgrind >/dev/null || { echo "blur_counts: valgrind is needed (apt-get install valgrind)" >&2; exit 1; }

cache_of() {  # "bytes,ways" of the given cache level of cpu0
  local f
  for f in /sys/devices/system/cpu/cpu0/cache/index*; do
    if [[ $(cat "$f/level") == "$1" && $(cat "$f/type") != Instruction ]]; then
      local s; s=$(cat "$f/size"); s=${s%K}; echo "$((s * 1024)),$(cat "$f/ways_of_associativity")"; return
    fi
  done
  echo "$2"
}
# Valgrind wants a power of two sets, which a cache of its real size and
# associativity has (a 48 KiB cache of 8 ways would not).
l1=$(cache_of 1 32768,8)
l2=$(cache_of 2 1048576,16)

# Prints "instructions misses" for one radius.
count() {
  valgrind --tool=cachegrind --cache-sim=yes --D1="$l1,64" --LL="$l2,64" \
    --cachegrind-out-file=/dev/null "$build/shotglaze_blur_once" "$1" 2>&1 >/dev/null |
    awk '/I *refs/ {gsub(",", "", $4); i = $4} /LLd misses/ {gsub(",", "", $4); m = $4} END {print i, m}'
}
loops=$(valgrind --tool=none "$build/shotglaze_blur_once" 0 2>&1 >/dev/null | sed -n 's/^loops: //p')

read -r base_i base_m < <(count 0)
radii=(${RADII:-2 20 127 128 200 400})
echo "3840 x 2160, second-level cache simulated at $((${l2%,*} / 1024)) KiB, ${l2#*,} ways; the blur's loops: ${loops:-(not told)}"
printf '%8s %16s %14s %18s\n' radius instructions "x radius ${radii[0]}" "L2 misses (lines)"
ref=
for r in "${radii[@]}"; do
  read -r i m < <(count "$r")
  i=$((i - base_i)); m=$((m - base_m))
  [[ -z $ref ]] && ref=$i
  printf '%8s %16s %14s %18s\n' "$r" "$i" "$(awk -v a="$i" -v b="$ref" 'BEGIN {printf "%.2f", a / b}')" "$m"
done
