#!/bin/sh
# Runs a test binary in a fresh user namespace: it gets kernel keyrings of its own, so tests
# that store credentials never touch the keyrings of whoever runs them. Exits 77 (reported as
# skipped) where the machine does not allow user namespaces.
#
# Listing the tests (--gtest_list_tests, how CTest finds them) runs nothing and touches no
# keyring, so it runs directly: the tests are then listed, and each reported skipped, on a
# machine without user namespaces too.
for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then
    exec "$@"
  fi
done
if ! unshare --user --map-root-user true 2>/dev/null; then
  echo "unshare --user --map-root-user is not permitted on this machine: skipping" >&2
  exit 77
fi
exec unshare --user --map-root-user "$@"
