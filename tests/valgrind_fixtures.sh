#!/usr/bin/env bash
# Runs the program under memcheck on the fixture folder, twice: once as a
# whole walk, once ending at a copy that cannot be written.  Passes when
# memcheck finds no invalid access, no use of uninitialised bytes and no
# leak, and the program ends with its status 1 both times.
#   valgrind_fixtures.sh VALGRIND REJPEG MAKE_FIXTURES
set -u
valgrind=$1 rejpeg=$2 make_fixtures=$3
work=$(mktemp -d -t "rejpeg-test-$$-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$make_fixtures" "$work/photos" || exit 1

# The library's SIMD routines read its own row padding, which memcheck
# reports as uninitialised although no output depends on it; its plain C
# routines are checked instead, and they read every pixel the program hands
# over, so a read of bytes decoding did not write still shows.  The
# program's texts and memcheck's report go through a pipe, which a file
# size limit (FILE_BLOCKS, when set) does not reach.
check() {
  (
    if [ -n "${FILE_BLOCKS:-}" ]; then ulimit -f "$FILE_BLOCKS"; fi
    exec env JSIMD_FORCENONE=1 "$valgrind" --quiet --vgdb=no --error-exitcode=99 \
      --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
      --track-origins=yes "$rejpeg" "$work/photos" 2>&1
  ) | cat >"$work/log"
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 1 ]; then
    echo "$1: status $status"
    cat "$work/log"
    exit 1
  fi
}
check "whole walk"
rm -rf "$work/photos/outfile"
mkdir "$work/photos/outfile"
# One block: the first copy larger than that cannot be written.
FILE_BLOCKS=1 check "copy that cannot be written"
grep -q "Output file write error" "$work/log" || { echo "no write error"; cat "$work/log"; exit 1; }
if find "$work/photos/outfile" -mindepth 1 ! -name '*.jpg' | grep -q .; then
  echo "an incomplete copy was left:"
  ls "$work/photos/outfile"
  exit 1
fi
exit 0
