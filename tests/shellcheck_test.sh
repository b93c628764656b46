#!/bin/sh
# Every shell script of the tree passes shellcheck, warnings and errors,
# following what it sources:
#   tests/shellcheck_test.sh CHECKOUT
# A script is a file named *.sh or *.bash, or one whose first line runs sh
# or bash.  Skips (77) where shellcheck is missing, and fails where the
# set-up has run (REJPEG_SET_UP_COMPLETE=1); scripts/install-deps
# installs Debian's.
top=$1
if ! command -v shellcheck >/dev/null 2>&1; then
  [ "${REJPEG_SET_UP_COMPLETE:-}" = 1 ] && { echo "shellcheck is missing: the set-up did not install it"; exit 1; }
  echo "shellcheck is missing"
  exit 77
fi
cd "$top" || exit 1
scripts=$(find .ci scripts tests cmake fuzz bench -type f | LC_ALL=C sort | while read -r file; do
  case $file in
  *.sh | *.bash) echo "$file" ;;
  *) head -n 1 "$file" | grep -qE '^#!.*[/ ](ba)?sh$' && echo "$file" ;;
  esac
done)
[ -n "$scripts" ] || { echo "no script found"; exit 1; }
# shellcheck disable=SC2086 # the names have no spaces: they are the tree's own
shellcheck --severity=warning --external-sources --source-path=SCRIPTDIR $scripts
