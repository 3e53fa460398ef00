#!/bin/sh
# Runs a Windows test program through Wine: wine_run.sh WINE PROGRAM [ARG]...
#
# Now and then, when many Wine processes start at once, Wine ends a program
# before its first instruction: a non-zero status and not a byte of output.
# Such a start is made again, up to three times; a program that ran, whatever
# its status, is never run twice.
wine=$1
shift
out=$(mktemp /tmp/file_scanner_wine_run.XXXXXX) || exit 1
err=$(mktemp /tmp/file_scanner_wine_run.XXXXXX) || exit 1
trap 'rm -f "$out" "$err"' EXIT
attempt=1
while :; do
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -ge 3 ]; then
    break
  fi
  attempt=$((attempt + 1))
  sleep 1
done
cat "$out"
cat "$err" >&2
exit "$status"
