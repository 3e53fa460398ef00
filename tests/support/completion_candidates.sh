#!/bin/sh
# The bash completion's candidates for the FILE operand, in a folder made
# here: each name is one candidate whatever it holds, and a word typed with
# quotes or backslashes finds the names it spells.
#   completion_candidates.sh COMPLETION
completion=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/layercode_completion.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
nl='
'
touch 'with space.txt' 'with  two' "it's" 'a*b' 'plain' '$HOME' 'back\slash' \
  "line${nl}break" "two${nl}${nl}breaks${nl}" .hidden || exit 1
mkdir 'sub dir' || exit 1
touch 'sub dir/inside' 'sub dir/.inner' || exit 1

status=0
# case WORD [EXPECTED...]: the candidates for the word as it stands on the
# command line, each as bash's printf %q writes it, one a line, sorted.
case_() {
  word=$1
  shift
  offered=$(timeout 10 bash -c '
    source "$1" || exit 1
    COMP_WORDS=(layercode "$2") COMP_CWORD=1
    compopt() { :; }
    shopt -s failglob  # a user setting that the completion must not trip on
    _comp_layercode
    # The glob settings as they were before.
    shopt -q failglob || echo "failglob turned off"
    shopt -q nullglob && echo "nullglob left on"
    for c in "${COMPREPLY[@]}"; do printf "%q\n" "$c"; done | LC_ALL=C sort' \
    sh "$completion" "$word")
  expected=$(bash -c 'for c in "$@"; do printf "%q\n" "$c"; done' sh "$@" | LC_ALL=C sort)
  if [ "$offered" != "$expected" ]; then
    echo "for the word [$word]: expected [$expected], offered [$offered]"
    status=1
  fi
}
case_ 'with' 'with  two' 'with space.txt'
case_ 'with ' 'with  two' 'with space.txt'
case_ 'line' "line${nl}break"
case_ 'tw' "two${nl}${nl}breaks${nl}"
case_ '.h' '.hidden'
case_ 'sub\ dir/' 'sub dir/inside' 'sub dir/.inner'
case_ "'sub dir/i" 'sub dir/inside'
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
case_ 'nothing'
# A name below the home folder keeps the ~/ that the word has.
export HOME="$dir/sub dir"
case_ '~/in' '~/inside'
exit $status
