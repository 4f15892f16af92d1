# Sourced by the completion tests: check_cases runs the table in the array `cases`, each entry
# "expected words|command line", against the caller's function `offered LINE` (the words the
# shell offers for LINE, in any order), prints each mismatch and the closing count, and fails
# when any case did.
sorted_words() { printf '%s\n' $1 | sort | tr '\n' ' ' | sed 's/ $//'; }

check_cases() {
  local failed=0 passed=0 case expected line got want
  for case in "${cases[@]}"; do
    expected=${case%%|*}
    line=${case#*|}
    got=$(sorted_words "$(offered "$line")")
    want=$(sorted_words "$expected")
    if [ "$got" = "$want" ]; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      printf 'FAIL: "%s"\n  offered:  %s\n  expected: %s\n' "$line" "$got" "$want"
    fi
  done
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
