#!/usr/bin/env bash
# The shared library exports the functions that its header declares, and no
# other symbol: so that no internal name can slip into its interface. The
# Debian symbols file lists the same functions.
#
#   exports_test.sh HEADER LIBRARY SYMBOLS
set -euo pipefail
header=$1 library=$2 symbols=$3
declared=$(grep -oE '\blayercode_[a-z_0-9]+\(' "$header" | tr -d '(' | sort -u)
exported=$(timeout 60 nm -D --defined-only "$library" | awk '{ print $NF }' | sed 's/@.*//' | sort -u)
if [[ $declared != "$exported" ]]; then
  echo "$library exports other symbols than $header declares:"
  diff <(echo "$declared") <(echo "$exported") || true
  exit 1
fi
listed=$(sed -n 's/^ \(layercode_[a-z_0-9]*\)@Base .*/\1/p' "$symbols" | sort -u)
if [[ $declared != "$listed" ]]; then
  echo "$symbols lists other symbols than $header declares:"
  diff <(echo "$declared") <(echo "$listed") || true
  exit 1
fi
echo "$(wc -l <<<"$exported") symbols, those of the header"
