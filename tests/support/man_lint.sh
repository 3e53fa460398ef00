#!/bin/sh
# Runs a manual page through groff with every warning on; any message fails.
# Exit status 77, a skipped test, when groff is not installed.
command -v groff >/dev/null 2>&1 || { echo "groff is not installed; $1 is not checked"; exit 77; }
messages=$(groff -ww -z -man "$1" 2>&1) || { printf '%s\n' "$messages"; exit 1; }
[ -z "$messages" ] || { printf '%s\n' "$messages"; exit 1; }
