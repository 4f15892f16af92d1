#!/usr/bin/env bash
# A front end built against the installed library sees only the public headers: installs the
# build tree into a scratch prefix, compiles one file that includes every installed header with
# only that prefix on the include path, and builds examples/ with find_package(velmo). Fails
# when an installed header opens a header that is not installed (a TWS or back-end internal),
# wherever the compiler found it.
#   consumer_test.sh BUILD_DIR SOURCE_DIR CXX
set -euo pipefail
build="$1" source="$2" cxx="$3"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
include="$prefix/include"
test -d "$include/velmo" || { echo "no headers installed under $include/velmo" >&2; exit 1; }
if [ -e "$include/tws" ]; then echo "the TWS client's headers are installed" >&2; exit 1; fi

# One file that includes every installed header.
all="$scratch/all_headers.cpp"
(cd "$include" && find velmo -name '*.h' | sort | sed 's/.*/#include "&"/') >"$all"
echo "consumer_test: $(wc -l <"$all") installed headers"
"$cxx" -std=c++23 -fsyntax-only -H -I"$include" "$all" 2>"$scratch/opened" || {
  cat "$scratch/opened" >&2
  exit 1
}
# Every header the compile opened that is velmo's: it must be one of the installed ones.
sed -n 's/^\.* //p' "$scratch/opened" | sort -u >"$scratch/opened.list"
outside="$(grep -E '/(velmo|tws)/' "$scratch/opened.list" | grep -v "^$include/" || true)"
if [ -n "$outside" ]; then
  echo "installed headers open headers that are not installed:" >&2
  echo "$outside" >&2
  exit 1
fi

cmake -S "$source/examples" -B "$scratch/example" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$scratch/example" >/dev/null
test -x "$scratch/example/stream_events"
echo "consumer_test: OK"
