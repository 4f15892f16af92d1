#!/usr/bin/env bash
# The man pages format without a single warning from groff (-ww: all of them) or man.
#   man_lint_test.sh PAGE...
# Exits 77 (skipped) where groff is not installed.
set -u
if ! command -v groff >/dev/null; then
  echo "groff is not installed: skipping"
  exit 77
fi
failed=0
passed=0
for page in "$@"; do
  warnings=$(LC_ALL=C.UTF-8 groff -ww -z -t -man "$page" 2>&1)
  if command -v man >/dev/null; then
    warnings+=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  fi
  if [ -z "$warnings" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL: %s\n%s\n' "$page" "$warnings"
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
