#!/bin/sh
# Every C++ source of the tree is in the style its .clang-format describes:
#   format_test.sh CHECKOUT
# Skips (77) where clang-format is missing, and fails where the set-up has
# run (REJPEG_SET_UP_COMPLETE=1): scripts/install-deps installs
# Debian's.
top=$1
if ! command -v clang-format >/dev/null 2>&1; then
  [ "${REJPEG_SET_UP_COMPLETE:-}" = 1 ] && { echo "clang-format is missing: the set-up did not install it"; exit 1; }
  echo "clang-format is missing"
  exit 77
fi
cd "$top" || exit 1
files=$(find src tests bench fuzz -name '*.cpp' -o -name '*.h' | LC_ALL=C sort)
# shellcheck disable=SC2086 # the names have no spaces: they are the tree's own
clang-format --dry-run --Werror $files
