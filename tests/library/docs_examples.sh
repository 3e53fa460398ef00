#!/usr/bin/env bash
# The examples of docs/library.md, run: each ```c block is built against an
# installed tree (installed_test.sh: through pkg-config and find_package)
# and run, and what it prints must be the ```text block that follows it.
#
#   docs_examples.sh LIBRARY_MD BUILD LAYERCODE WORK
set -uo pipefail
doc=$1 build=$2 layercode=$3 work=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rm -rf "$work"
mkdir -p "$work"
# The blocks, one file each: example-N.c, then example-N.out.
awk -v dir="$work" '
  /^```c$/ { n++; file = dir "/example-" n ".c"; on = 1; next }
  /^```text$/ && n > 0 && !done[n] { file = dir "/example-" n ".out"; on = 1; done[n] = 1; next }
  /^```/ { on = 0; next }
  on { print > file }' "$doc"
failed=0 count=0
for program in "$work"/example-*.c; do
  [[ -e $program ]] || break
  count=$((count + 1))
  expected=${program%.c}.out
  [[ -f $expected ]] || { echo "$program: no output block after it in $doc"; failed=1; continue; }
  want=$(printf '== pkg-config\n%s\n== find_package\n%s\n== find_package, the static library\n%s' \
    "$(cat "$expected")" "$(cat "$expected")" "$(cat "$expected")")
  got=$(bash "$here/installed_test.sh" "$build" "$layercode" "${program%.c}.tree" "$program" 2>&1)
  if [[ $got != "$want" ]]; then
    i=0
    while [[ ${got:i:1} == "${want:i:1}" ]]; do i=$((i + 1)); done
    echo "$(basename "$program"): expected ${#want} characters, got ${#got};" \
      "first difference at $i:"
    printf '%s\n' "$got"
    failed=1
  fi
done
((count > 0)) || { echo "no \`\`\`c example in $doc"; exit 1; }
exit $failed
