#!/usr/bin/env bash
# The packages as a user gets them: each is unpacked into a temporary
# folder, checked for what it must hold, and its program is run there on a
# real photo (libjpeg-turbo's test photo, as "a photo.jpg" in a folder
# "my photos"); the copy must equal the library's own encoding of it.
#   package_test.sh deb DEB PHOTO WRITE_REFERENCE VERSION
#   package_test.sh zip ZIP PHOTO WRITE_REFERENCE VERSION
# (the zip's under the Wine settings of the caller's environment).
# Every check is made; the failed ones are listed, and then it fails.
set -u
kind=$1 package=$2 photo=$3 write_reference=$4 version=$5
work=$(mktemp -d -t "rejpeg-test-$$-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

check() { # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if ! "$@" >"$work/check.out" 2>&1; then
    echo "FAILED: $what"
    sed 's/^/    /' "$work/check.out" | head -n 20
    failed=1
  fi
}

# Every line of a text ends with a carriage return before its line feed.
windows_line_ends() {
  [ -s "$1" ] && ! grep -n -v $'\r$' "$1"
}

contains() { grep -q -F -e "$2" "$1" || { echo "no \"$2\" in $1"; return 1; }; }

# The commit the packages should name: the checkout's, as scripts/package
# records it (with "and uncommitted changes" after --dirty).
head=$(git -C "$(dirname "$0")/.." rev-parse --verify -q HEAD 2>/dev/null) || head=
names_the_commit() { # names_the_commit FILE PREFIX
  if [ -z "$head" ]; then
    grep -q -E "^$2[0-9a-f]{40}( and uncommitted changes)?[.]?[[:space:]]*\$" "$1"
  else
    grep -q -E "^$2$head( and uncommitted changes)?[.]?[[:space:]]*\$" "$1"
  fi || { echo "no \"$2${head:-COMMIT}\" in $1:"; grep -i commit "$1"; return 1; }
}

# The program's standard output for a folder holding one new photo, in
# code page 936: created folder outfile, start compressing, the name, done.
expected_output() { # expected_output LINE_END
  printf '\xb4\xb4\xbd\xa8\xc4\xbf\xc2\xbcoutfile%s' "$1"
  printf '\xbf\xaa\xca\xbc\xd1\xb9\xcb\xf5...%s' "$1"
  printf 'a photo.jpg\t\t\xcd\xea\xb3\xc9%s' "$1"
}

# Runs the unpacked program (the words before the folder) on the photo and
# compares status, output and copy.
run_on_photo() { # run_on_photo LINE_END FOLDER_AS_PROGRAM_NAMES_IT COMMAND...
  local line_end=$1 folder_arg=$2
  shift 2
  rm -rf "$work/my photos"
  mkdir "$work/my photos"
  cp "$photo" "$work/my photos/a photo.jpg"
  "$write_reference" "$photo" "$work/reference.jpg" || return 1
  expected_output "$line_end" >"$work/expected.out"
  local status=0
  "$@" "$folder_arg" >"$work/run.out" 2>"$work/run.err" || status=$?
  [ "$status" -eq 1 ] || { echo "status $status, not 1"; cat "$work/run.err"; return 1; }
  [ ! -s "$work/run.err" ] || { echo "standard error:"; cat "$work/run.err"; return 1; }
  cmp "$work/expected.out" "$work/run.out" || { od -c "$work/run.out" | head; return 1; }
  cmp "$work/reference.jpg" "$work/my photos/outfile/a photo.jpg" || return 1
  cmp "$photo" "$work/my photos/a photo.jpg" # the source is unchanged
}

case $kind in
deb)
  root="$work/root"
  check "unpacks" dpkg-deb -x "$package" "$root"
  check "the program is executable" test -x "$root/usr/bin/rejpeg"
  check "Depends names the library (dpkg-shlibdeps)" \
    contains <(dpkg-deb -f "$package" Depends) libjpeg62-turbo
  check "the manual page is compressed" gzip -t "$root/usr/share/man/man1/rejpeg.1.gz"
  check "the manual page renders without warnings" \
    bash -c '! zcat "$1" | groff -man -ww -z -Tutf8 2>&1 | grep .' sh "$root/usr/share/man/man1/rejpeg.1.gz"
  doc="$root/usr/share/doc/rejpeg"
  check "the copyright file is machine-readable, under the licence" \
    bash -c 'head -1 "$1" | grep -q "^Format: " && grep -q "^License: Expat" "$1" &&
             grep -q "^Copyright: 2026 the rejpeg developers" "$1"' sh "$doc/copyright"
  check "the copyright file names the commit the package is built from" \
    names_the_commit "$doc/copyright" "Comment: built from rejpeg's sources at commit "
  check "the changelog's newest entry is this version, released" \
    bash -c 'zcat "$1" | head -1 | grep -q "^rejpeg ($2) unstable; "' sh "$doc/changelog.gz" "$version"
  check "the changelog is plain text, no Markdown code marks" bash -c '! zcat "$1" | grep "\`"' sh "$doc/changelog.gz"
  check "the README is compressed" gzip -t "$doc/README.md.gz"
  zcat "$doc/README.md.gz" >"$work/README.md" 2>/dev/null
  check "the README is the installed program's: its manual page, what it never does, known issues" \
    bash -c 'grep -q "man rejpeg" "$1" && grep -q "^## What it never does$" "$1" &&
             grep -q "^## Known issues$" "$1"' sh "$work/README.md"
  check "the README tells nothing of a checkout (set-up, scripts, build trees)" \
    bash -c '! grep -n -i "checkout\|scripts/\|BUILD\|dist/" "$1"' sh "$work/README.md"
  check "the README links no file the package lacks" \
    bash -c 'for target in $(grep -o "](\([^)]*\))" "$1" | sed "s/^](\(.*\))$/\1/"); do
               [ -e "$2/usr/share/doc/rejpeg/$target" ] || { echo "links $target"; exit 1; }
             done; ! grep -n -E "(bench|doc|tests)/[A-Za-z]" "$1"' sh "$work/README.md" "$root"
  check "the copy of a real photo equals the library's" run_on_photo $'\n' "$work/my photos" "$root/usr/bin/rejpeg"
  ;;
zip)
  export WINEDEBUG=-all
  top="$work/zip/rejpeg-$version-win32"
  check "unpacks into rejpeg-$version-win32/" unzip -q "$package" -d "$work/zip"
  for text in README.txt LICENSE.txt CHANGELOG.txt NOTICES.txt notices/libjpeg-turbo-LICENSE.txt \
    notices/libjpeg-turbo-README.ijg.txt notices/gcc-runtime-copyright.txt \
    notices/mingw-w64-runtime-copyright.txt; do
    check "$text has Windows line ends" windows_line_ends "$top/$text"
  done
  check "README.txt is UTF-8 led by a byte-order mark" \
    bash -c '[ "$(head -c 3 "$1" | od -An -tx1 | tr -d " ")" = efbbbf ] && iconv -f UTF-8 -t UTF-8 "$1" >/dev/null' \
    sh "$top/README.txt"
  check "README.txt is the Windows user's" contains "$top/README.txt" 'rejpeg.exe D:\Photos'
  check "README.txt's example runs rejpeg.exe from the zip's own folder" \
    bash -c 'grep -q -F "D:\\rejpeg-$2-win32\\rejpeg.exe D:\\Photos" "$1" && ! grep -n "@[A-Z_]*@" "$1"' \
    sh "$top/README.txt" "$version"
  check "README.txt says nothing of Debian" bash -c '! grep -i -n "debian\|apt \|scripts/" "$1"' sh "$top/README.txt"
  check "NOTICES.txt names the libjpeg-turbo source it was built from" \
    contains "$top/NOTICES.txt" "source package libjpeg-turbo $(dpkg-query -W -f='${source:Version}' libjpeg62-turbo-dev)"
  check "NOTICES.txt names the commit the zip is built from" \
    names_the_commit "$top/NOTICES.txt" "Built from rejpeg's sources at commit "
  check "NOTICES.txt states the IJG's sentence" \
    contains "$top/NOTICES.txt" "This software is based in part on the work of the Independent JPEG Group."
  check "libjpeg-turbo's licence is there" contains "$top/notices/libjpeg-turbo-LICENSE.txt" "libjpeg-turbo Licenses"
  check "the IJG's README is there" contains "$top/notices/libjpeg-turbo-README.ijg.txt" "Independent JPEG Group"
  check "the GCC runtime library exception is there" \
    contains "$top/notices/gcc-runtime-copyright.txt" "GCC RUNTIME LIBRARY EXCEPTION"
  check "the mingw-w64 runtime's terms are there" contains "$top/notices/mingw-w64-runtime-copyright.txt" "mingw-w64"
  check "the program carries no debug sections" \
    bash -c '! i686-w64-mingw32-objdump -h "$1" | grep -E "\.debug|\.stab"' sh "$top/rejpeg.exe"
  i686-w64-mingw32-windres -i "$top/rejpeg.exe" -O rc >"$work/resource.rc" 2>&1
  check "the version resource names this version" \
    bash -c 'grep -q "VALUE \"FileVersion\", \"$2\"" "$1" && grep -q "VALUE \"ProductVersion\", \"$2\"" "$1" &&
             grep -q "FILEVERSION ${2//./, }, 0" "$1"' sh "$work/resource.rc" "$version"
  check "the version resource carries the licence" contains "$work/resource.rc" \
    "VALUE \"LegalCopyright\", \"Copyright (c) 2026 the rejpeg developers; MIT License\""
  folder="Z:$(printf '%s' "$work/my photos" | tr / '\\')"
  check "the copy of a real photo, under Wine, equals the library's" \
    run_on_photo $'\r\n' "$folder" wine "$top/rejpeg.exe"
  ;;
*)
  echo "usage: package_test.sh deb|zip PACKAGE PHOTO WRITE_REFERENCE VERSION" >&2
  exit 2
  ;;
esac
exit $failed
