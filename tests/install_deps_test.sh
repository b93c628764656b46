#!/usr/bin/env bash
# scripts/install-deps --deb-src against apt sources made here (APT_CONFIG
# points apt at them): what --plan says it would add, the deb-src entries
# it derives from one-line and deb822 sources of this machine's release,
# nothing on a second run; the record of what the set-up added and
# --undo, against stand-ins for dpkg and apt-get; and as a throwaway user
# with neither root nor sudo rights, one line naming what to run as root.
#   install_deps_test.sh INSTALL_DEPS
set -u
install_deps=$1
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || { echo "no VERSION_CODENAME in /etc/os-release"; exit 77; }
work=$(mktemp -d -t rejpeg-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# A machine's sources: Debian's archive under file: addresses (this
# release, its security suite and its updates), an entry of another
# release, another vendor's, a disabled one and comments.
make_sources() { # make_sources FOLDER
  mkdir -p "$1/etc/apt/sources.list.d" "$1/etc/apt/apt.conf.d"
  echo "Dir::Etc \"$1/etc/apt\";" >"$1/apt.conf"
  cat >"$1/etc/apt/sources.list" <<SOURCES
# deb file:/srv/commented $release main
deb [signed-by=/usr/share/keyrings/a.gpg arch=amd64] file:/srv/one $release main contrib # main mirror
deb file:/srv/one-security $release-security main
deb file:/srv/older oldrelease main
deb file:/srv/vendor-one nodistro main
SOURCES
  cat >"$1/etc/apt/sources.list.d/debian.sources" <<SOURCES
# Debian
Types: deb
# a comment inside
URIs: file:/srv/two
Suites: $release $release-updates oldrelease
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb
URIs: file:/srv/vendor
Suites: nodistro
Components: main

Enabled: no
Types: deb
URIs: file:/srv/disabled
Suites: $release
Components: main
SOURCES
}

make_sources "$work/root"
export APT_CONFIG="$work/root/apt.conf"
export REJPEG_SET_UP_RECORD="$work/root/set-up"
parts="$work/root/etc/apt/sources.list.d"

# --plan names the files it would write, and writes none.
plan=$("$install_deps" --deb-src --plan 2>&1)
[ "$plan" = "  the set-up adds a deb-src entry (for libjpeg-turbo's source package): $parts/rejpeg-deb-src.list $parts/rejpeg-deb-src.sources
  (it keeps a record in $REJPEG_SET_UP_RECORD: scripts/install-deps --undo takes back what it added)" ] ||
  { fail "install-deps --deb-src --plan"; echo "$plan"; }
[ -z "$(find "$parts" -maxdepth 1 -name '*rejpeg*')" ] || fail "--plan wrote a file"
if ! "$install_deps" --deb-src >"$work/out" 2>&1; then
  fail "install-deps --deb-src"
  cat "$work/out"
fi
want_list="deb-src [signed-by=/usr/share/keyrings/a.gpg arch=amd64] file:/srv/one $release main contrib
deb-src file:/srv/one-security $release-security main"
want_sources="Types: deb-src
URIs: file:/srv/two
Suites: $release $release-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL
 -----END PGP PUBLIC KEY BLOCK-----"
[ "$(cat "$parts/rejpeg-deb-src.list" 2>&1)" = "$want_list" ] ||
  { fail "the one-line entries"; cat "$parts/rejpeg-deb-src.list"; }
[ "$(cat "$parts/rejpeg-deb-src.sources" 2>&1)" = "$want_sources" ] ||
  { fail "the deb822 entries"; cat "$parts/rejpeg-deb-src.sources"; }
[ "$(apt-get indextargets --no-release-info --format '$(CREATED_BY) $(SITE) $(RELEASE)' 2>/dev/null |
     grep '^Sources ' | sort -u)" = "Sources file:/srv/one $release
Sources file:/srv/one-security $release-security
Sources file:/srv/two $release
Sources file:/srv/two $release-updates" ] || fail "apt does not read the entries as the sources wanted"

before=$(ls -l --time-style=full-iso "$parts")
"$install_deps" --deb-src >"$work/out" 2>&1 || fail "a second install-deps --deb-src"
[ ! -s "$work/out" ] || { fail "a second run said something"; cat "$work/out"; }
[ "$before" = "$(ls -l --time-style=full-iso "$parts")" ] || fail "a second run changed the sources"

[ "$(cat "$REJPEG_SET_UP_RECORD" 2>&1)" = "file $parts/rejpeg-deb-src.list
file $parts/rejpeg-deb-src.sources" ] || { fail "the record of --deb-src"; cat "$REJPEG_SET_UP_RECORD"; }

# The record and --undo, with dpkg, dpkg-query and apt-get (and sudo, for a
# run that is not root's) stood in for by scripts over a list of installed
# packages: apt-get install adds what it is asked for and what that needs
# (a table), apt-get purge takes it away, and -s purge names what a purge
# would take, the packages that need them too.
fake="$work/fake"
mkdir -p "$fake/bin"
cat >"$fake/bin/dpkg" <<'FAKE'
#!/bin/sh
state=$(dirname "$0")/..
echo "dpkg $*" >>"$state/calls"
case "$1" in
--print-architecture) echo amd64 ;;
--print-foreign-architectures) cat "$state/foreign" ;;
--add-architecture) echo "$2" >>"$state/foreign" ;;
--remove-architecture) grep -vx "$2" "$state/foreign" >"$state/foreign.new"; mv "$state/foreign.new" "$state/foreign" ;;
*) exit 2 ;;
esac
FAKE
cat >"$fake/bin/dpkg-query" <<'FAKE'
#!/bin/sh
# dpkg-query -W -f=FORMAT [NAME...]: with names their ${Status}, without
# every installed package as "ii NAME:ARCH".
state=$(dirname "$0")/..
shift 2
if [ $# -eq 0 ]; then
  awk '{ print "ii " ($0 ~ /:/ ? $0 : $0 ":amd64") }' "$state/installed"
  exit 0
fi
for name; do grep -qx "$name" "$state/installed" && printf 'install ok installed'; done
exit 0
FAKE
cat >"$fake/bin/apt-get" <<'FAKE'
#!/bin/sh
state=$(dirname "$0")/..
echo "apt-get $*" >>"$state/calls"
simulate=0 action="" names=""
for word; do
  case "$word" in
  -s) simulate=1 ;;
  -o) skip=1; continue ;;
  -*) ;;
  update | install | purge) action=$word ;;
  *) [ -n "${skip:-}" ] || names="$names $word" ;;
  esac
  skip=""
done
case "$action" in
update) ;;
install)
  [ $simulate -eq 0 ] || exit 0
  for name in $names; do
    echo "$name" >>"$state/installed"
    awk -v name="$name" '$1 == name { print $2 }' "$state/needs" >>"$state/installed"
  done
  sort -u "$state/installed" -o "$state/installed" ;;
purge)
  # What a purge takes: the names, and what needs one of them.
  taken=$(for name in $names; do echo "$name"; awk -v name="$name" '$2 == name { print $1 }' "$state/needs"; done |
    sort -u | grep -x -F -f "$state/installed")
  if [ $simulate -eq 1 ]; then echo "$taken" | sed 's/^/Purg /; s/$/ [1.0]/'; exit 0; fi
  echo "$taken" | grep -vx -F -f - "$state/installed" >"$state/installed.new"
  mv "$state/installed.new" "$state/installed" ;;
*) exit 2 ;;
esac
FAKE
cat >"$fake/bin/sudo" <<'FAKE'
#!/bin/sh
[ "$1" = -n ] && shift
exec "$@"
FAKE
chmod 755 "$fake/bin/"*
# What each package needs, and what needs it (a package of the user's own).
cat >"$fake/needs" <<'NEEDS'
wine wine64
wine32:i386 libwine:i386
g++-mingw-w64-i686 mingw-w64-i686-dev
user-tool:i386 wine32:i386
NEEDS
# The machine as it was: the tests' packages there, and the user's own.
mine="cmake
make
g++
libjpeg62-turbo-dev
libgtest-dev
valgrind
groff-base
python3
strace
bindfs
clang-format
shellcheck
xfsprogs
e2fsprogs
dpkg-dev
user-editor
libuser:amd64"
echo "$mine" | sort >"$fake/installed"
: >"$fake/foreign"
make_sources "$work/undo"
with_fakes=(env APT_CONFIG="$work/undo/apt.conf" REJPEG_SET_UP_RECORD="$work/undo/set-up" PATH="$fake/bin:$PATH")
undo_parts="$work/undo/etc/apt/sources.list.d"
"${with_fakes[@]}" "$install_deps" --windows >"$work/out" 2>&1 || { fail "install-deps --windows (stood in)"; cat "$work/out"; }
want_record="file $undo_parts/rejpeg-deb-src.list
file $undo_parts/rejpeg-deb-src.sources
architecture i386
package g++-mingw-w64-i686
package libwine:i386
package mingw-w64-i686-dev
package nasm
package wine
package wine32:i386
package wine64"
[ "$(cat "$work/undo/set-up" 2>&1)" = "$want_record" ] ||
  { fail "the record of --windows"; cat "$work/undo/set-up"; }
# A second set-up finds everything there and records nothing more.
"${with_fakes[@]}" "$install_deps" --windows >"$work/out" 2>&1 || { fail "a second install-deps --windows"; cat "$work/out"; }
[ "$(cat "$work/undo/set-up" 2>&1)" = "$want_record" ] || fail "a second set-up changed the record"

# A package of the user's that needs one of the set-up's: the packages and
# the architecture stay, and so does their record; the entry goes.
echo user-tool:i386 >>"$fake/installed"
plan=$("${with_fakes[@]}" "$install_deps" --undo --plan 2>&1)
[[ "$plan" == *"the undo keeps "*"user-tool:i386, not the set-up's"* ]] ||
  { fail "--undo --plan with a package of the user's"; echo "$plan"; }
status=0
"${with_fakes[@]}" "$install_deps" --undo >"$work/out" 2>&1 || status=$?
[ $status -ne 0 ] || fail "--undo with a package of the user's in the way: status 0"
grep -qx "user-tool:i386" "$fake/installed" || fail "--undo took a package of the user's"
grep -qx "wine32:i386" "$fake/installed" || fail "--undo took a package a package of the user's needs"
grep -qx i386 "$fake/foreign" || fail "--undo removed the architecture while an i386 package was left"
if [ -e "$undo_parts/rejpeg-deb-src.list" ] || [ -e "$undo_parts/rejpeg-deb-src.sources" ]; then
  fail "--undo left the deb-src entry"
fi
if [ ! -e "$undo_parts/debian.sources" ] || [ ! -e "$work/undo/etc/apt/sources.list" ]; then
  fail "--undo took the user's sources"
fi
[ "$(cat "$work/undo/set-up" 2>&1)" = "$(grep -v '^file ' <<<"$want_record")" ] ||
  { fail "the record after a partial undo"; cat "$work/undo/set-up"; }

# Without it: --undo --plan changes nothing, --undo leaves the machine as it was.
sed -i '/^user-tool:i386$/d' "$fake/installed"
before=$(cat "$fake/installed" "$fake/foreign")
plan=$("${with_fakes[@]}" "$install_deps" --undo --plan 2>&1)
[ "$plan" = "  the undo purges g++-mingw-w64-i686 libwine:i386 mingw-w64-i686-dev nasm wine wine32:i386 wine64
  the undo removes the i386 architecture once no i386 package is left" ] || { fail "--undo --plan"; echo "$plan"; }
[ "$before" = "$(cat "$fake/installed" "$fake/foreign")" ] || fail "--undo --plan changed the packages"
"${with_fakes[@]}" "$install_deps" --undo >"$work/out" 2>&1 || { fail "--undo"; cat "$work/out"; }
[ "$(cat "$fake/installed")" = "$(echo "$mine" | sort)" ] || { fail "--undo: not the packages of before"; cat "$fake/installed"; }
[ ! -s "$fake/foreign" ] || fail "--undo left the i386 architecture"
[ ! -e "$work/undo/set-up" ] || fail "--undo left its record"
out=$("${with_fakes[@]}" "$install_deps" --undo 2>&1) || fail "a second --undo"
[[ "$out" == *"nothing to take back"* ]] || fail "a second --undo: \"$out\""

# Neither root nor sudo to use: one line, nothing written.  Run as nobody
# (from root), who has no sudo rights whether sudo is installed or not;
# as any other user only where that user could not use sudo either.
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  echo "this user may use sudo: the run without root or sudo is not tried (run the test as root)"
  [ $failed -eq 0 ] && exit 77
elif [ "$(id -u)" -ne 0 ] || command -v setpriv >/dev/null 2>&1; then
  make_sources "$work/user"
  chmod -R a+rX "$work/user"
  # A copy that nobody can reach, for the checkout may lie in a private home.
  cp "$install_deps" "$work/install-deps"
  cp "$(dirname "$install_deps")/as-root.bash" "$work/"
  chmod 755 "$work/install-deps"
  chmod 644 "$work/as-root.bash"
  as_user=()
  [ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  mkdir "$work/user-tmp"
  chmod 1777 "$work/user-tmp"
  status=0
  # No terminal, on which sudo would ask for a password.
  APT_CONFIG="$work/user/apt.conf" TMPDIR="$work/user-tmp" "${as_user[@]}" "$work/install-deps" --deb-src \
    </dev/null >"$work/out" 2>"$work/err" || status=$?
  [ $status -ne 0 ] || fail "without root or sudo: status 0"
  [ ! -s "$work/out" ] || { fail "without root or sudo: standard output"; cat "$work/out"; }
  [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "as root, run: $work/install-deps --deb-src\$" "$work/err" ||
    { fail "without root or sudo: not one line naming the command"; cat "$work/err"; }
  [ -z "$(find "$work/user/etc/apt/sources.list.d" -maxdepth 1 -name '*rejpeg*')" ] ||
    fail "without root or sudo: wrote a file"
  [ -z "$(ls -A "$work/user-tmp")" ] || fail "without root or sudo: left temporary files"
fi
exit $failed
