#!/bin/sh
# The upper-case table of the Linux listing is what scripts/gen-upcase
# writes, byte for byte: nobody has edited it by hand, and the script still
# makes it (with the Unicode data of the Python it runs with).
#   upcase_table_test.sh GEN_UPCASE TABLE
set -eu
gen=$1
table=$2
if ! command -v python3 >/dev/null 2>&1; then
  [ "${REJPEG_SET_UP_COMPLETE:-}" = 1 ] && { echo "python3 is missing: the set-up did not install it"; exit 1; }
  echo "no python3 to run $gen"
  exit 77
fi
work=$(mktemp -d -t "rejpeg-test-$$-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$gen" "$work/upcase_table.cpp"
if ! cmp "$table" "$work/upcase_table.cpp"; then
  diff "$table" "$work/upcase_table.cpp" | head -n 20
  exit 1
fi
