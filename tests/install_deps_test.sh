#!/usr/bin/env bash
# scripts/install-deps --deb-src against apt sources made here (APT_CONFIG
# points apt at them): what --plan says it would add, the deb-src entries
# it derives from one-line and deb822 sources of this machine's release,
# nothing on a second run; the record of what the set-up added and
# --undo, against stand-ins for dpkg and apt's tools: all of it undone,
# the essential packages of the i386 architecture among them; the plan
# where apt would not purge; what the user installed by hand since, and
# what a package of the user's needs, kept and only that; a second undo
# that changes nothing; and as a throwaway user
# with neither root nor sudo rights, one line naming what to run as root.
#   install_deps_test.sh INSTALL_DEPS
set -u
install_deps=$1
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || { echo "no VERSION_CODENAME in /etc/os-release"; exit 77; }
work=$(mktemp -d -t "rejpeg-test-$$-XXXXXX")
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

# The record and --undo, with dpkg, dpkg-query, apt-get, apt-cache and
# apt-mark (and sudo, for a run that is not root's) stood in for by
# scripts over lists: the installed packages, what each needs (a table:
# "A|B" either, "<NAME>" a virtual package, which a package of the table
# "provides" gives), which of them apt calls essential, and which are
# marked auto.
# apt-get install adds what it is asked for (marked manual) and what that
# needs (auto); apt-get purge takes the packages away with all that needs
# them, and -s purge names what it would take.  As apt does, a purge that
# would take an essential package fails with -y (or -qq, which implies
# it) unless --allow-remove-essential is given; without -y the simulation
# names them in a warning.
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
simulate=0 yes=0 allow=0 skip=0 action="" names=""
for word; do
  if [ $skip -eq 1 ]; then skip=0; continue; fi
  case "$word" in
  -o) skip=1 ;;
  -s) simulate=1 ;;
  -y | -qq) yes=1 ;;
  --allow-remove-essential) allow=1 ;;
  -*) ;;
  update | install | purge) action=$word ;;
  *) names="$names $word" ;;
  esac
done
case "$action" in
update) ;;
install)
  [ $simulate -eq 0 ] || exit 0
  # The named packages and what they need, and so on.
  added=$(awk -v names="$names" '
    FILENAME == ARGV[1] { sub(/\|.*/, "", $2); need[$1] = need[$1] " " $2; next }
    { installed[$0] = 1 }
    function add(name,    each, count, i) {
      if (name ~ /^</ || (name in taken)) return
      taken[name] = 1
      count = split(need[name], each, " ")
      for (i = 1; i <= count; i++) add(each[i])
    }
    END {
      count = split(names, word, " ")
      for (i = 1; i <= count; i++) add(word[i])
      for (name in taken) if (!(name in installed)) print name
    }' "$state/needs" "$state/installed")
  for name in $names; do grep -vx "$name" "$state/auto" >"$state/auto.new"; mv "$state/auto.new" "$state/auto"; done
  echo "$added" | grep . | grep -vx -F "$(echo "$names" | tr ' ' '\n' | grep .)" >>"$state/auto"
  echo "$added" | grep . >>"$state/installed"
  sort -u "$state/installed" -o "$state/installed" ;;
purge)
  # The named packages, and what needs one of them, where no alternative
  # (nor another installed provider of a virtual package) is left, and so
  # on.
  taken=$(awk -v names="$names" '
    FILENAME == ARGV[1] { need[++n] = $1; dep[n] = $2; next }
    FILENAME == ARGV[2] { providers[$2] = providers[$2] " " $1; next }
    { installed[$0] = 1 }
    END {
      count = split(names, word, " ")
      for (i = 1; i <= count; i++) if (word[i] in installed) taken[word[i]] = 1
      do {
        more = 0
        for (i = 1; i <= n; i++) {
          if (!(need[i] in installed) || (need[i] in taken)) continue
          gone = 0; left = 0
          alternatives = split(dep[i], alternative, "|")
          for (a = 1; a <= alternatives; a++) {
            name = alternative[a]
            count = 1; each[1] = name
            if (name ~ /^</) count = split(providers[substr(name, 2, length(name) - 2)], each, " ")
            for (j = 1; j <= count; j++) {
              if (each[j] in taken) gone = 1
              else if (each[j] in installed) left = 1
            }
          }
          if (gone && !left) { taken[need[i]] = 1; more = 1 }
        }
      } while (more)
      for (name in taken) print name
    }' "$state/needs" "$state/provides" "$state/installed" | sort)
  essential=$(echo "$taken" | grep -x -F -f "$state/essential")
  if [ -n "$essential" ] && [ $allow -eq 0 ]; then
    if [ $yes -eq 1 ]; then
      echo "E: Essential packages were removed and -y was used without --allow-remove-essential." >&2
      exit 100
    fi
    [ $simulate -eq 1 ] || exit 2 # it would ask
    echo "WARNING: The following essential packages will be removed."
    echo "This should NOT be done unless you know exactly what you are doing!"
    echo "$essential" | awk 'NR == 1 { first = $0; printf "  %s", $0; next }
                             { printf (NR % 2 ? "\n  " : " ") "%s (due to %s)", $0, first } END { print "" }'
  fi
  if [ $simulate -eq 1 ]; then
    [ $yes -eq 1 ] || echo "Reading package lists..."
    echo "$taken" | grep . | sed 's/^/Purg /; s/$/ [1.0]/'
    exit 0
  fi
  [ $yes -eq 1 ] || exit 2 # it would ask
  echo "$taken" | grep -vx -F -f - "$state/installed" >"$state/installed.new"
  mv "$state/installed.new" "$state/installed"
  echo "$taken" | grep -vx -F -f - "$state/auto" >"$state/auto.new"
  mv "$state/auto.new" "$state/auto" ;;
*) exit 2 ;;
esac
FAKE
cat >"$fake/bin/apt-cache" <<'FAKE'
#!/bin/sh
# apt-cache depends [OPTION...] NAME...: what each needs, as apt-cache
# shows it: all alternatives but the last marked "|", a virtual package in
# <>, its providers below it.  With --installed only what is installed,
# which drops a virtual package.
state=$(dirname "$0")/..
[ "$1" = depends ] || exit 2
shift
installed=0
for name; do [ "$name" != --installed ] || installed=1; done
for name; do
  case "$name" in -*) continue ;; esac
  echo "$name"
  awk -v name="$name" -v only=$installed '
    FILENAME == ARGV[1] { providers[$2] = providers[$2] " " $1; next }
    FILENAME == ARGV[2] { installed[$0] = 1; next }
    $1 == name {
      alternatives = split($2, alternative, "|")
      for (a = 1; a <= alternatives; a++) {
        if (only && !(alternative[a] in installed)) continue
        print (a < alternatives ? " |" : "  ") "Depends: " alternative[a]
        if (alternative[a] ~ /^</) {
          count = split(providers[substr(alternative[a], 2, length(alternative[a]) - 2)], each, " ")
          for (i = 1; i <= count; i++) print "    " each[i]
        }
      }
    }' "$state/provides" "$state/installed" "$state/needs"
done
FAKE
cat >"$fake/bin/apt-mark" <<'FAKE'
#!/bin/sh
state=$(dirname "$0")/..
case "$1" in
showauto) grep -x -F -f "$state/installed" "$state/auto" ;;
showmanual) grep -vx -F -f "$state/auto" "$state/installed" ;;
*) exit 2 ;;
esac
exit 0
FAKE
cat >"$fake/bin/sudo" <<'FAKE'
#!/bin/sh
[ "$1" = -n ] && shift
exec "$@"
FAKE
chmod 755 "$fake/bin/"*
# What each package needs (a package of the user's own among them).
cat >"$fake/needs" <<'NEEDS'
wine wine64
wine64 libwine
wine32:i386 libwine:i386
libwine:i386 libc6:i386
libc6:i386 libgcc-s1:i386
libgcc-s1:i386 gcc-12-base:i386
g++-mingw-w64-i686 mingw-w64-i686-dev
user-tool:i386 wine32:i386
user-launcher <wine32>|winehq
NEEDS
echo "wine32:i386 wine32" >"$fake/provides"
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
parallel
bindfs
clang-format
shellcheck
xfsprogs
e2fsprogs
dpkg-dev
user-editor
libuser:amd64"
make_sources "$work/undo"
with_fakes=(env APT_CONFIG="$work/undo/apt.conf" REJPEG_SET_UP_RECORD="$work/undo/set-up" PATH="$fake/bin:$PATH")
undo_parts="$work/undo/etc/apt/sources.list.d"
# The lists of the fakes, sorted alike wherever the test runs.
words() { tr ' ' '\n' | grep . | LC_ALL=C sort; }
machine() { cat "$fake/installed" "$fake/auto" "$fake/foreign" "$work/undo/set-up" 2>&1; ls "$undo_parts"; }
# The calls of the fakes that change something: apt-get's unsimulated
# ones, dpkg's architecture ones.
changes() { grep -e '^apt-get ' -e '^dpkg --[a-z]*-architecture ' "$fake/calls" | grep -v -e ' -s '; }

# The machine as it was, the set-up of the Windows build made on it
# (stood in): libc6:i386 and what it needs are essential to apt.
fresh_set_up() {
  echo "$mine" | sort >"$fake/installed"
  : >"$fake/auto"
  : >"$fake/foreign"
  printf '%s\n' libc6:i386 libgcc-s1:i386 gcc-12-base:i386 >"$fake/essential"
  rm -f "$work/undo/set-up" "$undo_parts"/rejpeg-deb-src.*
  "${with_fakes[@]}" "$install_deps" --windows >"$work/out" 2>&1 || { fail "install-deps --windows (stood in)"; cat "$work/out"; }
  : >"$fake/calls"
}
# Runs --undo --plan into $plan and --undo, its status in $status and what
# it said in $work/out; checks that what the plan said it purges is what
# went, no more and no less.
plan_then_undo() {
  local before planned
  before=$(machine)
  plan=$("${with_fakes[@]}" "$install_deps" --undo --plan 2>&1)
  [ "$before" = "$(machine)" ] || fail "--undo --plan changed the machine"
  grep -q -- '-s ' "$fake/calls" || fail "--undo --plan simulated nothing"
  ! changes || fail "--undo --plan did more than simulate"
  planned=$(sed -n 's/^  the undo purges \([^(]*\).*/\1/p' <<<"$plan" | words)
  before=$(cat "$fake/installed")
  status=0
  "${with_fakes[@]}" "$install_deps" --undo >"$work/out" 2>&1 || status=$?
  [ "$planned" = "$(comm -23 <(echo "$before") "$fake/installed" | words)" ] ||
    { fail "--undo purged other packages than --undo --plan said"; echo "$plan"; cat "$work/out"; }
}

# A second --undo after one that kept packages: it changes nothing, and
# says so (its output stays in $work/out).
undo_again() { # undo_again WHEN
  local before
  before=$(machine)
  : >"$fake/calls"
  status=0
  "${with_fakes[@]}" "$install_deps" --undo >"$work/out" 2>&1 || status=$?
  [ "$before" = "$(machine)" ] || fail "a second --undo $1 changed the machine"
  ! changes || fail "a second --undo $1 did more than simulate"
  grep -q "changed nothing" "$work/out" || { fail "a second --undo $1: not that it changed nothing"; cat "$work/out"; }
}

fresh_set_up
want_record="file $undo_parts/rejpeg-deb-src.list
file $undo_parts/rejpeg-deb-src.sources
architecture i386
package g++-mingw-w64-i686
package gcc-12-base:i386
package libc6:i386
package libgcc-s1:i386
package libwine
package libwine:i386
package locales
package mingw-w64-i686-dev
package nasm
package wine
package wine32:i386
package wine64
auto gcc-12-base:i386
auto libc6:i386
auto libgcc-s1:i386
auto libwine
auto libwine:i386
auto mingw-w64-i686-dev
auto wine64"
[ "$(LC_ALL=C sort "$work/undo/set-up" 2>&1)" = "$(LC_ALL=C sort <<<"$want_record")" ] ||
  { fail "the record of --windows"; cat "$work/undo/set-up"; }
[ "$(head -n 3 "$work/undo/set-up")" = "$(head -n 3 <<<"$want_record")" ] || fail "the record of --windows: not in the order of the changes"
# A second set-up finds everything there and records nothing more.
cp "$work/undo/set-up" "$work/record"
"${with_fakes[@]}" "$install_deps" --windows >"$work/out" 2>&1 || { fail "a second install-deps --windows"; cat "$work/out"; }
cmp -s "$work/undo/set-up" "$work/record" || fail "a second set-up changed the record"

# All of it undone: the essential packages of the i386 architecture the
# set-up added go with it, and then the architecture.
plan_then_undo
[ "$plan" = "  the undo purges g++-mingw-w64-i686 gcc-12-base:i386 libc6:i386 libgcc-s1:i386 libwine libwine:i386 locales mingw-w64-i686-dev nasm wine wine32:i386 wine64 (gcc-12-base:i386 libc6:i386 libgcc-s1:i386 among them, which apt calls essential, of an architecture the set-up added)
  the undo removes $undo_parts/rejpeg-deb-src.list $undo_parts/rejpeg-deb-src.sources
  the undo removes the i386 architecture once no i386 package is left" ] || { fail "--undo --plan"; echo "$plan"; }
[ $status -eq 0 ] || { fail "--undo"; cat "$work/out"; }
[ "$(cat "$fake/installed")" = "$(echo "$mine" | sort)" ] || { fail "--undo: not the packages of before"; cat "$fake/installed"; }
[ ! -s "$fake/foreign" ] || fail "--undo left the i386 architecture"
if [ -e "$undo_parts/rejpeg-deb-src.list" ] || [ -e "$undo_parts/rejpeg-deb-src.sources" ]; then
  fail "--undo left the deb-src entry"
fi
if [ ! -e "$undo_parts/debian.sources" ] || [ ! -e "$work/undo/etc/apt/sources.list" ]; then
  fail "--undo took the user's sources"
fi
[ ! -e "$work/undo/set-up" ] || fail "--undo left its record"
out=$("${with_fakes[@]}" "$install_deps" --undo 2>&1) || fail "a second --undo"
[[ "$out" == *"nothing to take back"* ]] || fail "a second --undo: \"$out\""

# An essential package apt would remove that is not of an architecture the
# set-up added: the plan says the undo would fail, with apt's line, and
# names no purge; the undo purges nothing, and keeps its record.
fresh_set_up
echo wine64 >>"$fake/essential"
cp "$work/undo/set-up" "$work/record"
plan_then_undo
[[ "$plan" == *"the undo would fail"*"E: Essential packages were removed and -y was used without --allow-remove-essential."* ]] ||
  { fail "--undo --plan with a native essential package: not that it would fail, and why"; echo "$plan"; }
[[ "$plan" != *"purges"* ]] || { fail "--undo --plan names a purge apt would not make"; echo "$plan"; }
[ $status -ne 0 ] || fail "--undo with a native essential package: status 0"
grep -q "^install-deps: .*E: Essential packages were removed" "$work/out" ||
  { fail "--undo with a native essential package: not why"; cat "$work/out"; }
! grep -q -- "--allow-remove-essential" "$fake/calls" || fail "--undo let apt remove a native essential package"
[ "$(grep '^package \|^auto ' "$work/undo/set-up" 2>&1)" = "$(grep '^package \|^auto ' "$work/record")" ] ||
  { fail "--undo that could not purge: the record of the packages"; cat "$work/undo/set-up"; }

# A package installed by hand since the set-up (auto then, manual now)
# stays, with what it needs, each with its line; the rest goes.  Then a
# second --undo changes nothing, and says so; and a record of before there
# were auto lines takes every package for the set-up's.
fresh_set_up
sed -i '/^wine64$/d' "$fake/auto"
plan_then_undo
for line in "wine64: installed by hand since the set-up" "libwine: needed by wine64"; do
  [[ "$plan" == *"  the undo keeps $line"* ]] || { fail "--undo --plan with a package installed by hand since: $line"; echo "$plan"; }
  grep -qx "install-deps: kept $line" "$work/out" ||
    { fail "--undo with a package installed by hand since: no line \"$line\""; cat "$work/out"; }
done
[ "$(comm -13 <(echo "$mine" | sort) "$fake/installed" | words)" = "$(words <<<"libwine wine64")" ] ||
  { fail "--undo with a package installed by hand since: not it and what it needs left"; cat "$fake/installed"; }
[ $status -ne 0 ] || fail "--undo that kept packages: status 0"
[ "$(LC_ALL=C sort "$work/undo/set-up" 2>&1)" = "$(printf '%s\n' "package libwine" "package wine64" "auto libwine" "auto wine64" | LC_ALL=C sort)" ] ||
  { fail "the record after an undo that kept packages"; cat "$work/undo/set-up"; }
kept_out=$(grep "kept" "$work/out")
undo_again "after one that kept packages"
[ "$(grep "kept" "$work/out")" = "$kept_out" ] || { fail "a second --undo: not why as the first said"; cat "$work/out"; }
grep -v '^auto ' "$work/undo/set-up" >"$work/record"
cp "$work/record" "$work/undo/set-up"
"${with_fakes[@]}" "$install_deps" --undo >"$work/out" 2>&1 || { fail "--undo of a record without auto lines"; cat "$work/out"; }
[ "$(cat "$fake/installed")" = "$(echo "$mine" | sort)" ] ||
  { fail "--undo of a record without auto lines: not the packages of before"; cat "$fake/installed"; }

# A package of the user's that needs one of the set-up's, directly or
# through a virtual package as the first of two alternatives (the other
# not installed): only that one stays, with what it needs, each
# with its line; the rest goes, and so does the entry.  The architecture
# stays, and so does the record of what stays; a second --undo changes
# nothing.
while read -r user need; do
  fresh_set_up
  echo "$user" >>"$fake/installed"
  sort -u "$fake/installed" -o "$fake/installed"
  plan_then_undo
  for name in wine32:i386 libwine:i386 libc6:i386 libgcc-s1:i386 gcc-12-base:i386; do
    [[ "$plan" == *"  the undo keeps $name: needed by $user"* ]] || { fail "--undo --plan with $user ($need): $name"; echo "$plan"; }
    grep -qx "install-deps: kept $name: needed by $user" "$work/out" ||
      { fail "--undo with $user ($need): no line for $name"; cat "$work/out"; }
  done
  [ "$(comm -13 <(echo "$mine" | sort) "$fake/installed" | words)" = "$(words <<<"$user wine32:i386 libwine:i386 libc6:i386 libgcc-s1:i386 gcc-12-base:i386")" ] ||
    { fail "--undo with $user ($need): not only what it needs left"; cat "$fake/installed"; }
  [ $status -ne 0 ] || fail "--undo with $user ($need) in the way: status 0"
  grep -qx i386 "$fake/foreign" || fail "--undo with $user ($need): removed the architecture while an i386 package was left"
  if [ -e "$undo_parts/rejpeg-deb-src.list" ] || [ -e "$undo_parts/rejpeg-deb-src.sources" ]; then
    fail "--undo with $user ($need): left the deb-src entry"
  fi
  if [ ! -e "$undo_parts/debian.sources" ] || [ ! -e "$work/undo/etc/apt/sources.list" ]; then
    fail "--undo with $user ($need): took the user's sources"
  fi
  [ "$(LC_ALL=C sort "$work/undo/set-up" 2>&1)" = "$(grep -x "architecture i386\|\(package\|auto\) \(wine32:i386\|libwine:i386\|libc6:i386\|libgcc-s1:i386\|gcc-12-base:i386\)" <<<"$want_record" | LC_ALL=C sort)" ] ||
    { fail "--undo with $user ($need): the record of what stays"; cat "$work/undo/set-up"; }
  undo_again "with $user ($need)"
done <<'USERS'
user-tool:i386 wine32:i386
user-launcher <wine32>|winehq
USERS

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
