#!/usr/bin/env bash
# The README's recipe for many folders, run as the README writes it (the
# code block that starts with "find"), on a tree below a home folder made
# here: a folder with a photo, a file that is no JPEG and an earlier
# outfile; a folder with a space in its name holding a photo and a file
# that is no JPEG under a name that is not ASCII; a folder below it; a
# folder named 照片 holding a photo named ø.jpg (not in code page 936), a
# FIFO named a☃.jpg and a file that is no JPEG.  Each message's line names
# its folder and its file, in UTF-8, its path in the encoding of the names
# ('?' for what code page 936 lacks), so that iconv reads every line;
# every line is one run's whole line; no run is made for an outfile.
#   recipe_test.sh README.md REJPEG MAKE_FIXTURES
# With MACHINES, the same for its sibling for several machines (the block
# with GNU parallel's --sshlogin), its list of machines, which begins with
# this one (':'), replaced by MACHINES:
#   recipe_test.sh README.md REJPEG MAKE_FIXTURES MACHINES
set -u
readme=$1 rejpeg=$2 make_fixtures=$3 machines=${4:-}
work=$(mktemp -d -t "rejpeg-test-$$-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

if [ -z "$machines" ]; then
  recipe=$(awk '/^    find / { on = 1 } on && !/^    / { exit } on { print substr($0, 5) }' "$readme")
  [ -n "$recipe" ] || { echo "FAILED: no code block starting with find in $readme"; exit 1; }
else
  if ! command -v parallel >/dev/null; then
    [ "${REJPEG_SET_UP_COMPLETE:-}" = 1 ] && { echo "FAILED: parallel is missing: the set-up did not install it"; exit 1; }
    echo "parallel is missing (package parallel)"
    exit 77
  fi
  recipe=$(awk '/^    find / { block = ""; on = 1 }
                on && !/^    / { if (block ~ /--sshlogin/) { printf "%s", block; exit } on = 0 }
                on { block = block substr($0, 5) "\n" }' "$readme")
  [ -n "$recipe" ] || { echo "FAILED: no code block starting with find and using --sshlogin in $readme"; exit 1; }
  listed=$(grep -o -- '--sshlogin [^ ]*' <<<"$recipe")
  [[ "$listed" == "--sshlogin :,"* ]] || fail "the recipe's machines do not begin with this one: $listed"
  replacement="--sshlogin '$machines'"
  recipe=${recipe/"$listed"/"$replacement"}
fi

"$make_fixtures" "$work/fixtures" >/dev/null || exit 1
photos="$work/photos"
mkdir -p "$photos/a/outfile" "$photos/b c/deeper"
cp "$work/fixtures/a420.jpg" "$photos/a/good.jpg"
echo hello >"$photos/a/notes.jpg"
cp "$work/fixtures/a420.jpg" "$photos/a/outfile/earlier.jpg"
cp "$work/fixtures/grey.jpg" "$photos/b c/x.jpg"
echo hello >"$photos/b c/照片.jpg"
cp "$work/fixtures/grey.jpg" "$photos/b c/deeper/y.jpg"
mkdir "$photos/照片"
cp "$work/fixtures/a420.jpg" "$photos/照片/ø.jpg"
mkfifo "$photos/照片/a☃.jpg"
echo hello >"$photos/照片/notes.jpg"
mkdir "$work/bin"
ln -s "$(cd "$(dirname "$rejpeg")" && pwd)/$(basename "$rejpeg")" "$work/bin/rejpeg"
# The stand-in for ssh beside this script, for MACHINES "ssh_here.sh NAME".
ln -s "$(cd "$(dirname "$0")" && pwd)/ssh_here.sh" "$work/bin/ssh_here.sh"

# The user's shell is bash; the recipe's own shell is sh.  The locale is
# the C one: the texts come through iconv, not the terminal.
# (GNU parallel keeps its files in the home folder and in TMPDIR.)
(cd "$work" && HOME="$work" TMPDIR="$work" PATH="$work/bin:$PATH" LC_ALL=C bash -c "$recipe") \
  >"$work/out" 2>"$work/err"
tab=$'\t'
for line in "$photos/a: notes.jpg$tab${tab}Not a JPEG file: starts with 0x68 0x65" \
  "$photos/b c: 照片.jpg$tab${tab}Not a JPEG file: starts with 0x68 0x65" \
  "$photos/a: good.jpg$tab${tab}完成" "$photos/b c: x.jpg$tab${tab}完成" \
  "$photos/b c/deeper: y.jpg$tab${tab}完成" "$photos/照片: ?.jpg$tab${tab}完成" \
  "$photos/照片: a?.jpg$tab${tab}can't open $photos/照片/a?.jpg" \
  "$photos/照片: notes.jpg$tab${tab}Not a JPEG file: starts with 0x68 0x65"; do
  grep -qxF "$line" "$work/out" || fail "no line \"$line\""
done
iconv -f UTF-8 -t UTF-8 "$work/out" >/dev/null 2>&1 || fail "the lines are not UTF-8"
if grep -v -e "^$photos/a: " -e "^$photos/b c: " -e "^$photos/b c/deeper: " -e "^$photos/照片: " \
  "$work/out" | grep -q .; then
  fail "lines not led by a run's folder (a run for outfile, or lines mixed)"
fi
[ ! -s "$work/err" ] || fail "standard error: $(cat "$work/err")"
for copy in a/outfile/good.jpg "b c/outfile/x.jpg" "b c/deeper/outfile/y.jpg" 照片/outfile/ø.jpg; do
  [ -f "$photos/$copy" ] || fail "no copy $copy"
done
[ ! -e "$photos/a/outfile/outfile" ] || fail "a run was made for an outfile"
[ $failed -eq 0 ] || { echo "the recipe:"; echo "$recipe"; echo "its output:"; cat "$work/out"; }
exit $failed
