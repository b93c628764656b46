#!/usr/bin/env bash
# scripts/install-deps --deb-src against apt sources made here (APT_CONFIG
# points apt at them): what --plan says it would add, the deb-src entries
# it derives from one-line and deb822 sources of this machine's release,
# nothing on a second run, and
# as a throwaway user with neither root nor sudo rights, one line naming
# what to run as root.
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
parts="$work/root/etc/apt/sources.list.d"

# --plan names the files it would write, and writes none.
plan=$("$install_deps" --deb-src --plan 2>&1)
[ "$plan" = "  the set-up adds a deb-src entry (for libjpeg-turbo's source package): $parts/rejpeg-deb-src.list $parts/rejpeg-deb-src.sources" ] ||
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
