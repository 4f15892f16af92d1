# fish completion for velmo-cli

set -l subcommands status positions orders accounts probe-history watch quote search instrument buy sell cancel close locate

complete -c velmo-cli -f

# True when the word before the cursor is the subcommand WORD (its first argument is next).
function __velmo_cli_just_after -a word
    set -l tokens (commandline -opc)
    test (count $tokens) -gt 1; and test "$tokens[-1]" = $word
end

# Options that may stand before or after the subcommand.
complete -c velmo-cli -s c -l config -r -F -d 'Path to config file'
complete -c velmo-cli -l json -d 'Print one JSON document'
complete -c velmo-cli -l account -x -d 'Use this account for this run'
complete -c velmo-cli -l client-id -x -d 'TWS API client id for this run'
complete -c velmo-cli -s o -l output -x -a wide -d 'More columns in the text reports'
complete -c velmo-cli -s h -l help -d 'Print the help text'
complete -c velmo-cli -n "not __fish_seen_subcommand_from $subcommands" -s V -l version -d 'Print the version'

# The subcommands.
complete -c velmo-cli -n "not __fish_seen_subcommand_from $subcommands" -a status -d 'Connect and show account status'
complete -c velmo-cli -n "not __fish_seen_subcommand_from $subcommands" -a positions -d 'Connect and show open positions'
complete -c velmo-cli -n "not __fish_seen_subcommand_from $subcommands" -a orders -d 'Connect and show pending orders'
complete -c velmo-cli -n "not __fish_seen_subcommand_from $subcommands" -a accounts -d 'Show accounts'
complete -c velmo-cli -n "not __fish_seen_subcommand_from $subcommands" -a probe-history -d 'Probe the trade history (dumps raw JSON)'
complete -c velmo-cli -n "not __fish_seen_subcommand_from $subcommands" -a watch -d 'Keep a report on screen, updated as the account changes'
complete -c velmo-cli -n "not __fish_seen_subcommand_from $subcommands" -a quote -d 'Show the bid, ask and last of each symbol'
complete -c velmo-cli -n "not __fish_seen_subcommand_from $subcommands" -a search -d 'Find instruments matching QUERY'
complete -c velmo-cli -n "not __fish_seen_subcommand_from $subcommands" -a instrument -d 'Show the details of the instrument SYMBOL'
complete -c velmo-cli -n "not __fish_seen_subcommand_from $subcommands" -a buy -d 'Buy SYMBOL QUANTITY'
complete -c velmo-cli -n "not __fish_seen_subcommand_from $subcommands" -a sell -d 'Sell SYMBOL QUANTITY'
complete -c velmo-cli -n "not __fish_seen_subcommand_from $subcommands" -a cancel -d 'Cancel orders by id, or every working order'
complete -c velmo-cli -n "not __fish_seen_subcommand_from $subcommands" -a close -d 'Close the position in SYMBOL'
complete -c velmo-cli -n "not __fish_seen_subcommand_from $subcommands" -a locate -d 'Short locate, or accept or decline an offer'

# watch: the report to keep current.
complete -c velmo-cli -n '__velmo_cli_just_after watch' -a 'status positions orders accounts'

# buy, sell and close: the order.
complete -c velmo-cli -n '__fish_seen_subcommand_from buy sell close' -l limit -x -d 'A limit order at this price'
complete -c velmo-cli -n '__fish_seen_subcommand_from buy sell close' -l dry-run -d 'Build the order and show it; send nothing'
complete -c velmo-cli -n '__fish_seen_subcommand_from buy sell close' -l round -d 'Round a limit price to the price increment'
complete -c velmo-cli -n '__fish_seen_subcommand_from buy sell' -l tif -x -a 'DAY GTC IOC' -d 'Time in force (default DAY)'
complete -c velmo-cli -n '__fish_seen_subcommand_from close' -l half -d 'Close half of the position'
complete -c velmo-cli -n '__fish_seen_subcommand_from close' -l quantity -x -d 'Close this many'

# cancel: which orders.
complete -c velmo-cli -n '__fish_seen_subcommand_from cancel' -l all -d 'Cancel every working order of the current account'
complete -c velmo-cli -n '__fish_seen_subcommand_from cancel' -l symbol -x -d "With --all: only this symbol's orders"

# The broker's answer, and live accounts.
complete -c velmo-cli -n '__fish_seen_subcommand_from buy sell cancel close' -l wait -x -d 'Wait this long for the answer (default 10 s)'
complete -c velmo-cli -n '__fish_seen_subcommand_from buy sell cancel close' -l no-wait -d 'Exit once sent'
complete -c velmo-cli -n '__fish_seen_subcommand_from buy sell cancel close locate' -l yes -d 'Send to a live account without asking'

# locate: a symbol and quantity, or accept / decline and the offer id.
complete -c velmo-cli -n '__velmo_cli_just_after locate' -a 'accept decline'
