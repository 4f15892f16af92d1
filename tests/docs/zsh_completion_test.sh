#!/usr/bin/env bash
# The zsh completion of velmo-cli parses (zsh -n) and loads as a completion function under
# compinit, bound to velmo-cli.
#   zsh_completion_test.sh COMPLETION_FILE
# Exits 77 (skipped) where zsh is not installed.
set -u
if ! command -v zsh >/dev/null; then
  echo "zsh is not installed: skipping"
  exit 77
fi
file=$1
zsh -n "$file" || { echo "FAIL: zsh -n $file"; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$file" "$dir/_velmo-cli"
bound=$(HOME=$dir zsh -f -c 'fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -d "$1/dump";
  print -r -- $_comps[velmo-cli]' zsh "$dir")
if [ "$bound" != "_velmo-cli" ]; then
  echo "FAIL: compinit binds velmo-cli to '$bound', not _velmo-cli"
  exit 1
fi
echo "1 passed, 0 failed"
