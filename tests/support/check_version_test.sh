#!/usr/bin/env bash
# Runs scripts/check-version on small made-up sources, one case a line:
# project()'s version, the changelog's headings (separated by '|'), the
# Debian changelog's first version, the manifest's version, the status
# expected and a word its message must hold.
#   check_version_test.sh CHECK_VERSION
set -uo pipefail
check=$1
scratch=$(mktemp -d /tmp/check_version_test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

cases=(
  "1.1.0;## 1.1.0 - 2026-12-25|## 1.0.0 - 2026-12-22;1.1.0;1.1.0.0;0;"
  "1.1.0;## Unreleased|## 1.1.0 - 2026-12-25|## 1.0.0 - 2026-12-22;1.1.0;1.1.0.0;0;"
  "1.1.0;## 1.0.0 - 2026-12-22;1.1.0;1.1.0.0;1;newest"
  "1.0.0;## 1.1.0 - 2026-12-25|## 1.0.0 - 2026-12-22;1.0.0;1.0.0.0;1;newest"
  "1.1.0;## Unreleased;1.1.0;1.1.0.0;1;no released"
  "1.1.0;## 1.1.0 - 2026-12-25|## Unreleased|## 1.0.0 - 2026-12-22;1.1.0;1.1.0.0;1;Unreleased"
  "1.1.0;## Unreleased|## Unreleased|## 1.1.0 - 2026-12-25;1.1.0;1.1.0.0;1;Unreleased"
  "1.1.0;## 1.1.0 - 2026-12-25|## 1.2.0 - 2026-12-01;1.1.0;1.1.0.0;1;not older"
  "1.10.0;## 1.10.0 - 2026-12-25|## 1.9.0 - 2026-12-01;1.10.0;1.10.0.0;0;"
  "1.1.0;## 1.1.0 - 2026-12-25|## 1.1.0 - 2026-12-01;1.1.0;1.1.0.0;1;not older"
  "1.1.0;## 1.1.0 (2026-12-25);1.1.0;1.1.0.0;1;heading"
  "1.1.0;## 1.1.0 - 2026-12-25;1.0.0;1.1.0.0;1;changelog.in"
  "1.1.0;## 1.1.0 - 2026-12-25;1.1.0;1.0.0.0;1;manifest"
)

failed=0
n=0
for entry in "${cases[@]}"; do
  IFS=';' read -r project headings debian manifest status word <<<"$entry"
  n=$((n + 1))
  src=$scratch/$n
  mkdir -p "$src/packaging" "$src/src/platform/windows"
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(file_scanner VERSION %s LANGUAGES CXX)\n' \
    "$project" >"$src/CMakeLists.txt"
  {
    printf '# Changelog\n\nIntro.\n\n'
    tr '|' '\n' <<<"$headings" | while IFS= read -r heading; do
      printf '%s\n\n### file_scanner\n\n- A line.\n\n' "$heading"
    done
  } >"$src/CHANGELOG.md"
  printf 'file-scanner (%s) unstable; urgency=medium\n\n  * Text.\n' "$debian" \
    >"$src/packaging/changelog.in"
  printf '<assembly>\n  <assemblyIdentity type="win32" name="file_scanner" version="%s"/>\n</assembly>\n' \
    "$manifest" >"$src/src/platform/windows/utf8.manifest"
  message=$(timeout 20 bash "$check" "$src" 2>&1)
  got=$?
  if [[ $got != "$status" ]]; then
    echo "case $n ($entry): status $got, expected $status: $message"
    failed=1
  elif [[ -n $word && $message != *"$word"* ]]; then
    echo "case $n ($entry): the message does not name '$word': $message"
    failed=1
  fi
done
((failed)) || echo "$n cases passed"
exit "$failed"
