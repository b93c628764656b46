#!/usr/bin/env bash
# scripts/run's last line: after the run, on standard error, the
# program's exit status, that 1 is its status after every run, and how
# many copies outfile holds; the script ends as the program did, with its
# status or by its signal.  scripts/run is run from a copy of the scripts
# whose set-up and cmake do nothing, so that the checkout's build tree is
# not touched: its BUILD/rejpeg is the program under test, or a stand-in
# that ends by a signal.
#   run_script_test.sh SCRIPTS_DIR REJPEG MAKE_FIXTURES
set -u
scripts=$1 rejpeg=$2 make_fixtures=$3
work=$(mktemp -d -t "rejpeg-test-$$-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

tree="$work/check out"
mkdir -p "$tree/scripts" "$tree/BUILD" "$work/bin"
cp "$scripts/run" "$scripts/steps.bash" "$tree/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/install-deps"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
chmod +x "$tree/scripts/install-deps" "$work/bin/cmake"
ln -s "$(cd "$(dirname "$rejpeg")" && pwd)/$(basename "$rejpeg")" "$tree/BUILD/rejpeg"

"$make_fixtures" "$work/fixtures" >/dev/null || exit 1
photos="$work/my photos"
mkdir -p "$photos"
cp "$work/fixtures/a420.jpg" "$photos/a.jpg"
cp "$work/fixtures/grey.jpg" "$photos/B.JPG"
echo hello >"$photos/notes.jpg"

# run CWD ARGUMENTS...: scripts/run's status in $status, the signal that
# ended it (0 when it exited) in $signal, its last line on standard error
# in $last, its standard output in $out.
run() {
  local cwd=$1 code
  shift
  # perl (essential in Debian) tells an exit from an end by a signal: 200
  # and the signal's number for the latter.
  (cd "$cwd" && PATH="$work/bin:$PATH" perl -e 'system { $ARGV[0] } @ARGV; exit($? & 127 ? 200 + ($? & 127) : $? >> 8)' \
    "$tree/scripts/run" "$@" 2>"$work/err" >"$work/out")
  code=$?
  if [ $code -ge 200 ]; then
    signal=$((code - 200)) status=$((128 + code - 200))
  else
    signal=0 status=$code
  fi
  last=$(tail -n 1 "$work/err")
  out=$(cat "$work/out")
}

# A run on a folder: two copies, one file that is no JPEG.
run "$work" "$photos"
[ "$status" -eq 1 ] && [ "$signal" -eq 0 ] || fail "a run: status $status, signal $signal (1, none wanted)"
want="rejpeg: exit status 1, as after every run, complete or not; $photos/outfile holds 2 copies"
[ "$last" = "$want" ] || fail "a run's last line is \"$last\", not \"$want\""
[[ "$out" == *"a.jpg"* && "$out" == *"notes.jpg"* ]] || fail "the program's output is not on standard output: $out"
if grep -q 'rejpeg: exit status' "$work/out"; then fail "the last line went to standard output"; fi

# The current directory, run again: the same copies.
run "$photos"
want="rejpeg: exit status 1, as after every run, complete or not; ./outfile holds 2 copies"
[ "$last" = "$want" ] || fail "a run on the current directory: \"$last\", not \"$want\""

# A folder that is not there: no outfile.
run "$work" "$work/missing"
want="rejpeg: exit status 1, as after every run, complete or not; there is no $work/missing/outfile"
[ "$last" = "$want" ] || fail "a missing folder: \"$last\", not \"$want\""
[ "$status" -eq 1 ] || fail "a missing folder: status $status"

# A program ended by a signal: the script says so, and ends by it too.
# (A shell cannot catch a signal it was started ignoring: SIGINT, where
# this test was started in the background of a shell.)
names=TERM
ignored=$(awk '/^SigIgn:/ { print $2 }' /proc/$$/status)
if (((0x$ignored & 2) == 0)); then names="TERM INT"; else echo "SIGINT is ignored here: not tried"; fi
for name in $names; do
  rm "$tree/BUILD/rejpeg"
  printf '#!/bin/sh\nkill -s %s $$\n' "$name" >"$tree/BUILD/rejpeg"
  chmod +x "$tree/BUILD/rejpeg"
  run "$work" "$photos"
  number=$(kill -l "$name")
  want="rejpeg: exit status $((128 + number)), ended by SIG$name (1 after every run it ends itself); $photos/outfile holds 2 copies"
  [ "$last" = "$want" ] || fail "a run ended by SIG$name: \"$last\", not \"$want\""
  [ "$signal" -eq "$number" ] || fail "a run ended by SIG$name: the script ended with status $status, signal $signal"
  [ "$(grep -c 'rejpeg: exit status' "$work/err")" -eq 1 ] || fail "SIG$name: not one last line: $(cat "$work/err")"
done
[ $failed -eq 0 ] || { echo "standard error of the last run:"; cat "$work/err"; }
exit $failed
