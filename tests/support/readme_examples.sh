#!/usr/bin/env bash
# The README's transcripts, run: the whole dialogue of the quick start, fed
# the lines it shows as typed, and every `$ ` line of the layercode block
# with the output it shows. Each command runs in a scratch folder holding
# the quick start's `letters`, with the programs given in place of
# scripts/run and build/release/layercode.
#   readme_examples.sh README FILE_SCANNER LAYERCODE
set -uo pipefail
readme=$1 file_scanner=$(realpath "$2") layercode=$(realpath "$3")
scratch=$(mktemp -d /tmp/readme_examples.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failed=0

# Compares two texts; on a difference says where the first one is.
same() {  # same WHAT EXPECTED ACTUAL
  [[ $2 == "$3" ]] && return 0
  local i=0
  while [[ ${2:i:1} == "${3:i:1}" ]]; do i=$((i + 1)); done
  echo "$1: expected ${#2} characters, got ${#3}; first difference at $i:" \
    "expected '$(printf '%q' "${2:i:20}")', got '$(printf '%q' "${3:i:20}")'"
  failed=1
}

# The quick start: its first line makes the folder, the second starts the
# dialogue, the lines after each prompt are the answers.
quick=$(awk '/^```text$/ { getline; if ($0 ~ /^\$ mkdir/) on = 1 } on && /^```/ { exit } on { print }' \
  "$readme")
[[ -n $quick ]] || { echo "no quick start transcript in $readme"; exit 1; }
mapfile -t lines <<<"$quick"
[[ ${lines[0]} == '$ mkdir'* && ${lines[1]} == '$ scripts/run' ]] ||
  { echo "the quick start does not begin with mkdir and scripts/run"; exit 1; }
(cd "$scratch" && sh -c "${lines[0]#\$ }") || { echo "'${lines[0]}' failed"; exit 1; }

# What the program prints and what was typed, told apart by the prompts.
answers='' expected='' i=2
while ((i < ${#lines[@]})) && [[ ${lines[i]} != '$ '* ]]; do
  line=${lines[i]}
  case $line in
    'ENTER THE FOLDER TO SCAN AND COMPRESS TEXT FILES: '*)
      expected+='ENTER THE FOLDER TO SCAN AND COMPRESS TEXT FILES: '
      answers+="${line#ENTER THE FOLDER TO SCAN AND COMPRESS TEXT FILES: }"$'\n'
      ;;
    *)
      expected+="$line"$'\n'
      case $line in
        'ENTER 1 TO'* | 'ENTER 2 TO'* | 'ENTER 4 TO'* | 'ENTER DATA TO'* | 'ENTER C TO'*)
          i=$((i + 1))
          answers+="${lines[i]}"$'\n'
          ;;
      esac
      ;;
  esac
  i=$((i + 1))
done
actual=$(cd "$scratch" && printf '%s' "$answers" | timeout 20 "$file_scanner"; echo "status $?")
same "the quick start's dialogue" "${expected}status 0" "$actual"
if [[ ${lines[i]:-} == '$ cat "Original data.txt"' ]]; then
  same "Original data.txt" "${lines[i + 1]}" "$(cat "$scratch/Original data.txt")"
else
  echo "the quick start does not end with cat \"Original data.txt\""
  failed=1
fi

# The layercode block: each command and the output it shows, standard error
# included.
examples=$(awk '$0 == "$ printf Hi | build/release/layercode" { on = 1 } on && /^```/ { exit } on' \
  "$readme")
[[ -n $examples ]] || { echo "no layercode examples in $readme"; exit 1; }
command='' shown=''
run_example() {
  [[ -n $command ]] || return 0
  local got
  got=$(cd "$scratch" && L=$layercode timeout 20 bash -c "${command//build\/release\/layercode/\"\$L\"}" 2>&1)
  same "$command" "${shown%$'\n'}" "$got"
}
while IFS= read -r line; do
  if [[ $line == '$ '* ]]; then
    run_example
    command=${line#\$ } shown=''
  else
    shown+="$line"$'\n'
  fi
done <<<"$examples"
run_example

((failed)) || echo "the README's transcripts hold"
exit "$failed"
