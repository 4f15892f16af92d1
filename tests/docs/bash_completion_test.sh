#!/usr/bin/env bash
# The bash completion of velmo-cli, driven as bash drives it: for each command line of the table
# (the cursor at its end), the words offered, sorted, must be exactly the expected ones.
#   bash_completion_test.sh COMPLETION_FILE
# Exits 77 (skipped) where the bash-completion package, whose helpers it uses, is missing.
set -u
helpers=/usr/share/bash-completion/bash_completion
if [ ! -r "$helpers" ]; then
  echo "$helpers is missing (package bash-completion): skipping"
  exit 77
fi
# shellcheck disable=SC1090
source "$helpers"
# shellcheck disable=SC1090
source "$1"
# shellcheck source=completion_cases.sh
source "$(dirname "$0")/completion_cases.sh"

# The words offered for LINE. A LINE ending in a space completes an empty word.
offered() {
  local line=$1
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _velmo_cli velmo-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}"
}

globals='--account --client-id --config --help --json --output -c -h -o'
order_options='--dry-run --limit --no-wait --round --tif --wait --yes'
# expected words | command line
cases=(
  "accounts buy cancel close instrument locate orders positions probe-history quote search sell status watch|velmo-cli "
  "buy|velmo-cli b"
  "search sell status|velmo-cli s"
  "instrument|velmo-cli -c x.toml --json in"
  "cancel close|velmo-cli --account DU1 c"
  "--version -V $globals|velmo-cli -"
  "$globals $order_options|velmo-cli buy AAPL 10 -"
  "$globals $order_options|velmo-cli sell MSFT 5 --limit 420 -"
  "--no-wait|velmo-cli sell X 1 --n"
  "DAY GTC IOC|velmo-cli buy AAPL 10 --tif "
  "|velmo-cli buy AAPL 10 --limit "
  "|velmo-cli buy AAPL 10 --wait "
  "--yes|velmo-cli cancel --all --symbol AAPL --y"
  "$globals --all --no-wait --symbol --wait --yes|velmo-cli cancel -"
  "--half --help|velmo-cli close AAPL --h"
  "$globals --dry-run --half --limit --no-wait --quantity --round --wait --yes|velmo-cli close AAPL -"
  "|velmo-cli close AAPL --quantity "
  "accept decline|velmo-cli locate "
  "accept|velmo-cli --json locate a"
  "|velmo-cli locate accept "
  "|velmo-cli locate AAPL "
  "$globals --yes|velmo-cli locate AAPL 100 -"
  "$globals|velmo-cli search -"
  "$globals|velmo-cli instrument AAPL -"
  "|velmo-cli quote "
  "accounts orders positions status|velmo-cli watch "
  "orders|velmo-cli watch --json o"
  "|velmo-cli watch orders "
  "wide|velmo-cli orders -o "
)

check_cases
