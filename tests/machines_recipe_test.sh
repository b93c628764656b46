#!/usr/bin/env bash
# The README's recipe for several machines (the code block with GNU
# parallel's --sshlogin), run as the README writes it but for its list of
# machines: once with the local login ':' alone, and once with a machine
# reached through a stand-in for ssh that runs the command here, so that
# parallel's road to another machine (its quoting of the command, the
# folder's name with a space and a name that is not ASCII) is taken too.
# The tree below a home folder made here: a folder with a photo, a file
# that is no JPEG and an earlier outfile; a folder with a space in its
# name holding a photo and a file that is no JPEG under a name that is not
# ASCII; a folder below it.  Each line is led by its run's folder, in
# UTF-8, each message's line names its file; no run is made for an
# outfile; every copy is made.
#   machines_recipe_test.sh README.md REJPEG MAKE_FIXTURES
set -u
readme=$1 rejpeg=$2 make_fixtures=$3
work=$(mktemp -d -t rejpeg-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
if ! command -v parallel >/dev/null; then
  [ "${REJPEG_SET_UP_COMPLETE:-}" = 1 ] && { echo "FAILED: parallel is missing: the set-up did not install it"; exit 1; }
  echo "parallel is missing (package parallel)"
  exit 77
fi

recipe=$(awk '/^    find / { block = ""; on = 1 } on && !/^    / { if (block ~ /--sshlogin/) { printf "%s", block; exit } on = 0 }
              on { block = block substr($0, 5) "\n" }' "$readme")
[ -n "$recipe" ] || { echo "FAILED: no code block starting with find and using --sshlogin in $readme"; exit 1; }
machines=$(grep -o -- '--sshlogin [^ ]*' <<<"$recipe")
[[ "$machines" == "--sshlogin :,"* ]] || fail "the recipe's machines do not begin with this one: $machines"

"$make_fixtures" "$work/fixtures" >/dev/null || exit 1
mkdir "$work/bin" "$work/tmp"
ln -s "$(cd "$(dirname "$rejpeg")" && pwd)/$(basename "$rejpeg")" "$work/bin/rejpeg"
# ssh to another machine, stood in for: the options and the machine's
# name dropped, the command run here by a shell, as sshd runs it.
cat >"$work/bin/ssh-here" <<'EOF'
#!/bin/sh
echo "$*" >>"$HOME/ssh-here.log"
while [ $# -gt 0 ]; do
  case $1 in
  -[opl]) shift 2 ;;
  -*) shift ;;
  *) break ;;
  esac
done
shift
[ "${1:-}" != -- ] || shift
exec sh -c "$*"
EOF
chmod +x "$work/bin/ssh-here"

tab=$'\t'
for login in : "$work/bin/ssh-here other"; do
  photos="$work/photos"
  rm -rf "$photos"
  mkdir -p "$photos/a/outfile" "$photos/b c/deeper"
  cp "$work/fixtures/a420.jpg" "$photos/a/good.jpg"
  echo hello >"$photos/a/notes.jpg"
  cp "$work/fixtures/a420.jpg" "$photos/a/outfile/earlier.jpg"
  cp "$work/fixtures/grey.jpg" "$photos/b c/x.jpg"
  echo hello >"$photos/b c/照片.jpg"
  cp "$work/fixtures/grey.jpg" "$photos/b c/deeper/y.jpg"
  replacement="--sshlogin '$login'"
  run=${recipe/"$machines"/"$replacement"}
  # The user's shell is bash, in the C locale: the texts come through
  # iconv.  parallel keeps its files in the home folder and TMPDIR.
  (cd "$work" && HOME="$work" TMPDIR="$work/tmp" PATH="$work/bin:$PATH" LC_ALL=C bash -c "$run") \
    >"$work/out" 2>"$work/err"
  for line in "$photos/a: notes.jpg$tab${tab}Not a JPEG file: starts with 0x68 0x65" \
    "$photos/b c: 照片.jpg$tab${tab}Not a JPEG file: starts with 0x68 0x65" \
    "$photos/a: good.jpg$tab${tab}完成" "$photos/b c: x.jpg$tab${tab}完成" \
    "$photos/b c/deeper: y.jpg$tab${tab}完成"; do
    grep -qxF "$line" "$work/out" || fail "--sshlogin $login: no line \"$line\""
  done
  iconv -f UTF-8 -t UTF-8 "$work/out" >/dev/null 2>&1 || fail "--sshlogin $login: the lines are not UTF-8"
  if grep -v -e "^$photos/a: " -e "^$photos/b c: " -e "^$photos/b c/deeper: " "$work/out" | grep -q .; then
    fail "--sshlogin $login: lines not led by a run's folder (a run for outfile, or lines mixed)"
  fi
  [ ! -s "$work/err" ] || fail "--sshlogin $login: standard error: $(cat "$work/err")"
  for copy in a/outfile/good.jpg "b c/outfile/x.jpg" "b c/deeper/outfile/y.jpg"; do
    [ -f "$photos/$copy" ] || fail "--sshlogin $login: no copy $copy"
  done
  [ ! -e "$photos/a/outfile/outfile" ] || fail "--sshlogin $login: a run was made for an outfile"
  if [ "$login" != : ] && [ ! -s "$work/ssh-here.log" ]; then
    fail "--sshlogin $login: parallel never went through the stand-in for ssh"
  fi
  [ $failed -eq 0 ] || { echo "the recipe run:"; echo "$run"; echo "its output:"; cat "$work/out"; break; }
done
exit $failed
