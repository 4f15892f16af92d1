#!/usr/bin/env bash
# The fish completion of velmo-cli: the file parses (fish -n), and for each command line of the
# table fish offers exactly the expected words.
#   fish_completion_test.sh COMPLETION_FILE
# Exits 77 (skipped) where fish is not installed.
set -u
if ! command -v fish >/dev/null; then
  echo "fish is not installed: skipping"
  exit 77
fi
file=$1
fish -n "$file" || { echo "FAIL: fish -n $file"; exit 1; }
# shellcheck source=completion_cases.sh
source "$(dirname "$0")/completion_cases.sh"

offered() { fish -c 'source $argv[1]; complete -C $argv[2]' "$file" "$1" | cut -f1; }

globals='--account --client-id --config --help --json --output'
# expected words | command line
cases=(
  "accounts buy cancel close instrument locate orders positions probe-history quote search sell status watch|velmo-cli "
  "search sell status|velmo-cli s"
  "instrument|velmo-cli --json in"
  "--tif|velmo-cli buy AAPL 10 --t"
  "DAY GTC IOC|velmo-cli sell AAPL 10 --tif "
  "$globals --dry-run --limit --no-wait --round --tif --wait --yes|velmo-cli buy AAPL 10 --"
  "$globals --all --no-wait --symbol --wait --yes|velmo-cli cancel --"
  "$globals --dry-run --half --limit --no-wait --quantity --round --wait --yes|velmo-cli close AAPL --"
  "$globals --yes|velmo-cli locate AAPL 100 --"
  "$globals|velmo-cli instrument AAPL --"
  "$globals|velmo-cli search --"
  "accept decline|velmo-cli locate "
  "|velmo-cli locate AAPL "
  "accounts orders positions status|velmo-cli watch "
  "wide|velmo-cli orders -o "
)

check_cases
