#!/bin/sh
# Runs a manual page through groff with every warning on (any message fails)
# and checks that its title line names this version of the project.
#   man_lint.sh PAGE VERSION
# Exit status 77, a skipped test, when groff is not installed.
page=$1 version=$2
grep -q "^\.TH .* \"file_scanner $version\" " "$page" ||
  { echo "$page: the .TH line does not name file_scanner $version"; exit 1; }
command -v groff >/dev/null 2>&1 || { echo "groff is not installed; $page is not checked"; exit 77; }
messages=$(timeout 30 groff -ww -z -man "$page" 2>&1) || { printf '%s\n' "$messages"; exit 1; }
[ -z "$messages" ] || { printf '%s\n' "$messages"; exit 1; }
