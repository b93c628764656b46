#!/bin/sh
# What cmake --install puts where, from the build tree: by default
# (GNUInstallDirs) and the .deb's component "debian".
#   install_test.sh CMAKE BUILD_DIR
set -u
cmake=$1 build=$2
work=$(mktemp -d -t "rejpeg-test-$$-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

installed() { # installed [CMAKE_INSTALL_ARGUMENTS...]: the files, sorted
  rm -rf "$work/root"
  "$cmake" --install "$build" --prefix "$work/root/usr/local" "$@" >"$work/log" 2>&1 ||
    { cat "$work/log"; return 1; }
  (cd "$work/root" && find . -type f | sort)
}

expect() { # expect TITLE WANTED_LIST GOT_LIST
  if [ "$2" != "$3" ]; then
    printf 'FAILED: %s\nwanted:\n%s\ngot:\n%s\n' "$1" "$2" "$3"
    failed=1
  fi
}

expect "cmake --install" "./usr/local/bin/rejpeg
./usr/local/share/doc/rejpeg/CHANGELOG.md
./usr/local/share/doc/rejpeg/LICENSE
./usr/local/share/doc/rejpeg/README.md
./usr/local/share/man/man1/rejpeg.1.gz" "$(installed)"
[ -x "$work/root/usr/local/bin/rejpeg" ] || { echo "FAILED: bin/rejpeg is not executable"; failed=1; }
zcat "$work/root/usr/local/share/man/man1/rejpeg.1.gz" | cmp -s - "$(dirname "$0")/../doc/rejpeg.1" ||
  { echo "FAILED: the installed manual page is not doc/rejpeg.1"; failed=1; }

# The installed README is the installed program's: made from the
# checkout's sections for users, without its set-up or its links.
readme="$work/root/usr/local/share/doc/rejpeg/README.md"
grep -q "^## Known issues$" "$readme" && grep -q "man rejpeg" "$readme" ||
  { echo "FAILED: the installed README is not the installed program's"; failed=1; }
! grep -n -i "checkout\|scripts/\|](" "$readme" ||
  { echo "FAILED: the installed README tells of a checkout, or links files"; failed=1; }

expect "cmake --install --component debian" "./usr/local/share/doc/rejpeg/README.md.gz
./usr/local/share/doc/rejpeg/changelog.gz
./usr/local/share/doc/rejpeg/copyright" "$(installed --component debian)"
exit $failed
