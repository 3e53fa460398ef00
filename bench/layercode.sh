#!/usr/bin/env bash
# layercode beside coreutils base64: throughput on a 100 MB English text and
# peak memory on a 1 GB stream.
#
#   bench/layercode.sh [ROUNDS]      (default 5)
#
# Builds the release preset, makes the text in a temporary folder from the
# licence texts in /usr/share/common-licenses, and times, alternately in each
# round, `layercode FILE > OUT` against `base64 -w 76 FILE > OUT` and
# `layercode -d CODE > OUT` against `base64 -d B64 > OUT` (base64's own output
# of the same text). It prints the median time of each and the median of the
# per-round ratios (layercode / base64; below 1 is faster). Then it streams
# 1 GB through a pipe into `layercode` and its code into `layercode -d`, and
# prints the peak resident memory of each from /usr/bin/time -v.
set -euo pipefail
rounds=${1:-5}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

cmake --preset release >/dev/null
cmake --build --preset release --target layercode -j "${CMAKE_BUILD_PARALLEL_LEVEL:-8}" >/dev/null
layercode=$root/build/release/layercode

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 1 MiB of licence text, then the 100 MB file from it.
licences=(/usr/share/common-licenses/*)
while [ "$(stat -c %s "$tmp/chunk" 2>/dev/null || echo 0)" -lt 1048576 ]; do
  cat "${licences[@]}" >>"$tmp/chunk"
done
truncate -s 1048576 "$tmp/chunk"
for _ in $(seq 96); do cat "$tmp/chunk"; done >"$tmp/text"
truncate -s 100000000 "$tmp/text"
base64 -w 76 "$tmp/text" >"$tmp/text.b64"
"$layercode" "$tmp/text" >"$tmp/text.code"

# Seconds that a command takes, with its output in $tmp/out. The old output
# is removed first: truncating it would charge one tool for the other's file.
seconds() {
  local start end
  rm -f "$tmp/out"
  sync -f "$tmp" 2>/dev/null || true
  start=$(date +%s%N)
  "$@" >"$tmp/out"
  end=$(date +%s%N)
  echo "$(((end - start) / 1000))" | awk '{printf "%.3f", $1 / 1e6}'
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

: >"$tmp/enc" && : >"$tmp/dec"
for round in $(seq "$rounds"); do
  le=$(seconds "$layercode" "$tmp/text")
  cmp -s "$tmp/out" "$tmp/text.code"
  be=$(seconds base64 -w 76 "$tmp/text")
  ld=$(seconds "$layercode" -d "$tmp/text.code")
  cmp -s "$tmp/out" "$tmp/text"
  bd=$(seconds base64 -d "$tmp/text.b64")
  echo "$le $be" >>"$tmp/enc"
  echo "$ld $bd" >>"$tmp/dec"
  echo "round $round: encode layercode ${le}s base64 ${be}s; decode layercode ${ld}s base64 ${bd}s"
done

report() {
  local name=$1 file=$2
  printf '%s: layercode %ss, base64 %ss, median ratio %.2f\n' "$name" \
    "$(awk '{print $1}' "$file" | median)" "$(awk '{print $2}' "$file" | median)" \
    "$(awk '{print $1 / $2}' "$file" | median)"
}
echo "100 MB text ($(stat -c %s "$tmp/text.code") characters of code, $(stat -c %s "$tmp/text.b64") of base64):"
report "encode (layercode FILE vs base64 -w 76 FILE)" "$tmp/enc"
report "decode (layercode -d vs base64 -d on its own output)" "$tmp/dec"

# 1 GB streamed from the chunk, never stored.
rm -f "$tmp/text" "$tmp/text.b64" "$tmp/text.code" "$tmp/out"
for _ in $(seq 1024); do cat "$tmp/chunk"; done |
  /usr/bin/time -v -o "$tmp/enc.time" "$layercode" |
  /usr/bin/time -v -o "$tmp/dec.time" "$layercode" -d | cmp -s - <(for _ in $(seq 1024); do cat "$tmp/chunk"; done)
peak() { awk -F': ' '/Maximum resident set size/ {printf "%.1f MB", $2 / 1024}' "$1"; }
echo "1 GiB through a pipe: peak resident memory encode $(peak "$tmp/enc.time"), decode $(peak "$tmp/dec.time")"
