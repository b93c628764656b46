#!/bin/sh
# Runs the program under memcheck on the fixture folder, twice: once as a
# whole walk, once ending at a copy that cannot be written.  Passes when
# memcheck finds no invalid access, no use of uninitialised bytes and no
# leak, and the program ends with its status 1 both times.
#   valgrind_fixtures.sh VALGRIND REJPEG MAKE_FIXTURES
set -u
valgrind=$1 rejpeg=$2 make_fixtures=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make_fixtures" "$work/photos" || exit 1

# The library's SIMD routines read its own row padding, which memcheck
# reports as uninitialised although no output depends on it; its plain C
# routines are checked instead, and they read every pixel the program hands
# over, so a read of bytes decoding did not write still shows.
check() {
  JSIMD_FORCENONE=1 "$valgrind" --quiet --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes \
    "$rejpeg" "$work/photos" >"$work/out" 2>"$work/err"
  status=$?
  if [ "$status" -ne 1 ]; then
    echo "$1: status $status"
    cat "$work/err"
    exit 1
  fi
}
check "whole walk"
rm -rf "$work/photos/outfile"
mkdir "$work/photos/outfile"
ln -s /dev/full "$work/photos/outfile/b422.jpg"
check "copy that cannot be written"
grep -q "Output file write error" "$work/err" || { echo "no write error"; cat "$work/err"; exit 1; }
exit 0
