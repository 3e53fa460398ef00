#!/usr/bin/env bash
# The same files through the Linux build and the Windows build (under Wine):
# the same codes from layercode, the same dialogue (the count of entries,
# links to folders among them, the layer-2 text, the code and the prompts,
# line breaks aside) from file_scanner, and the same bytes back from either
# build's decoding of either build's code.
# Last, on the Windows build alone, entries that Windows takes as devices.
#
#   cross_platform.sh LINUX_BUILD WINDOWS_BUILD     (WINE names Wine)
#
# Exits 77 (skipped) when LINUX_BUILD holds no programs.
set -euo pipefail
linux=$1 windows=$2
wine=${WINE:?WINE names the Wine loader}
if [[ ! -x $linux/file_scanner || ! -x $linux/layercode ]]; then
  echo "no Linux build in $linux: the comparison needs one (scripts/test makes build/ci)"
  exit 77
fi
work=$(mktemp -d /tmp/file_scanner_cross.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "$*" >&2
  exit 1
}

# Every program run here has a deadline: a hang fails the test in a minute or
# two, not at ctest's limit.
limit="timeout --kill-after=5 120"

# Prose with CR LF line breaks, every byte value, and the bytes of a program.
mkdir prose bytes program
head -c 30000 "$(dirname "$0")/../README.md" | sed 's/$/\r/' >prose/notes.txt
for ((b = 0; b < 256; ++b)); do printf "\\$(printf %03o $b)"; done >bytes/all.txt
head -c 40000 "$windows/layercode.exe" >program/layercode.txt
# Links to folders, one of them back up the tree: counted, never entered.
mkdir -p linked/sub/deeper
printf 'Hi\r\n' >linked/sub/deeper/hi.txt
ln -s .. linked/sub/up
ln -s sub linked/across

for folder in prose bytes program linked; do
  file=$(find $folder -name '*.txt' -not -path '*/up/*' -not -path '*/across/*')
  $limit "$linux/layercode" -w 0 "$file" >linux.code
  $limit "$wine" "$windows/layercode.exe" -w 0 "$file" >windows.code
  cmp -s linux.code windows.code || fail "$file: layercode's codes differ"
  for decoder in "$linux/layercode" "$wine $windows/layercode.exe"; do
    $limit $decoder -d <windows.code | cmp -s - "$file" || fail "$file: $decoder -d gives other bytes"
  done

  code=$(cat linux.code)
  answers=$(printf '1\n%s\n2\n4\n%s\nC\n' "$work/$folder" "$code")
  mkdir -p linux windows
  (cd linux && $limit "$linux/file_scanner" <<<"$answers" >dialogue.out) || fail "$file: Linux dialogue"
  (cd windows && $limit "$wine" "$windows/file_scanner.exe" <<<"$answers" >dialogue.out) ||
    fail "$file: Windows dialogue"
  # The Windows build ends each line with CR LF; everything else is the same.
  tr -d '\r' <windows/dialogue.out | cmp -s - linux/dialogue.out ||
    fail "$file: the dialogues differ"
  grep -qxF -- "$code" linux/dialogue.out || fail "$file: the dialogue shows another code"
  for side in linux windows; do
    cmp -s "$side/Original data.txt" "$file" || fail "$file: $side reconstruction differs"
  done
  rm -rf linux windows
  echo "same: $file ($(wc -c <"$file") bytes, code of $(wc -c <linux.code))"
done

# Where Windows sees a device, the Windows build counts the entry and never
# opens it: a file named after one (con.txt, which only another system can
# make) and a link to a character device (/dev/zero).
mkdir devices windows
printf 'Hi' >devices/con.txt
ln -s /dev/zero devices/zero.txt
(cd windows && $limit "$wine" "$windows/file_scanner.exe" <<<$'1\n'"$work/devices"$'\n2\n5\nC' >dialogue.out 2>dialogue.err) ||
  fail "devices: Windows dialogue"
# The line after the summary's count and the second prompt: the layer-2 text.
shown=$(tr -d '\r' <windows/dialogue.out | sed -n '/^TOTAL FILES SCANNED:$/{n;p;n;n;p}')
[[ $shown == "2 " ]] || fail "devices: not two entries with nothing read: $shown $(cat windows/dialogue.err)"
[[ ! -s windows/dialogue.err ]] || fail "devices: $(cat windows/dialogue.err)"
echo "devices: counted, not read"
