#!/bin/sh
# Every option that `layercode --help` lists has an entry of its own in the
# manual page (the tag line of a .TP item) and is offered by the bash
# completion when its name is typed.
#   options_documented.sh LAYERCODE MAN_PAGE COMPLETION
layercode=$1 page=$2 completion=$3
options=$(timeout 10 "$layercode" --help | grep -oE '^ +(-[a-z], )?--[a-z-]+' | grep -oE -- '--?[a-z-]+')
[ -n "$options" ] || { echo "no options found in $layercode --help"; exit 1; }
# The tag lines of the page, with roff's \- written as -.
tags=$(awk 'tag { print; tag = 0 } /^\.T[PQ]/ { tag = 1 }' "$page" | sed 's/\\-/-/g; s/\\f[BIRP]//g')
status=0
for option in $options; do
  printf '%s\n' "$tags" | grep -qE -- "(^|[ \"])$option([ =\",]|$)" ||
    { echo "$option: no entry in $page"; status=1; }
  offered=$(timeout 10 bash -c '
    source "$1" || exit 1
    COMP_WORDS=(layercode "$2") COMP_CWORD=1
    compopt() { :; }
    _comp_layercode
    printf "%s\n" "${COMPREPLY[@]}"' sh "$completion" "$option")
  printf '%s\n' "$offered" | grep -qxE -- "$option=?" ||
    { echo "$option: not offered by $completion"; status=1; }
done
exit $status
