#!/bin/sh
# The bash completion's candidates for the FILE operand, in a folder made
# here: each name is one candidate whatever it holds, and a word typed with
# quotes or backslashes finds the names it spells.
#   completion_candidates.sh COMPLETION
completion=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/layercode_completion.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
touch 'with space.txt' 'with  two' "it's" 'a*b' 'plain' '$HOME' 'back\slash' || exit 1
mkdir 'sub dir' || exit 1

status=0
# case WORD EXPECTED: the candidates, one a line in bash's sorted order, for
# the word as it stands on the command line.
case_() {
  offered=$(timeout 10 bash -c '
    source "$1" || exit 1
    COMP_WORDS=(layercode "$2") COMP_CWORD=1
    compopt() { :; }
    _comp_layercode
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' sh "$completion" "$1")
  expected=$(printf '%s\n' "$2" | LC_ALL=C sort)
  if [ "$offered" != "$expected" ]; then
    echo "for the word [$1]: expected [$expected], offered [$offered]"
    status=1
  fi
}
nl='
'
case_ 'with' "with  two${nl}with space.txt"
case_ 'with ' "with  two${nl}with space.txt"
case_ 'with\ s' 'with space.txt'
case_ 'with\ \ ' 'with  two'
case_ "'with s" 'with space.txt'
case_ '"with s' 'with space.txt'
case_ "'with space.txt'" 'with space.txt'
case_ 'w"ith "s' 'with space.txt'
case_ 'it' "it's"
case_ "it\\'" "it's"
case_ "\"it'" "it's"
case_ 'a*' 'a*b'
case_ 'a\*' 'a*b'
case_ 'p' 'plain'
case_ '$' '$HOME'
case_ '\$H' '$HOME'
case_ '"\$H' '$HOME'
case_ "'\$H" '$HOME'
case_ 'back\\' 'back\slash'
case_ '"back\s' 'back\slash'
case_ "'back\\s" 'back\slash'
case_ 'sub' 'sub dir'
case_ 'nothing' ''
exit $status
