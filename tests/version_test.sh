#!/bin/sh
# The version is VERSION's, wherever it is written by hand, and the
# release is dated the day of the commit that set it:
#   version_test.sh TOP
# - CHANGELOG.md's newest entry is "## VERSION (DATE)";
# - the manual page's footer is ".TH REJPEG 1 DATE "rejpeg VERSION"";
# - README's package names are rejpeg_VERSION_ARCH.deb and
#   rejpeg-VERSION-win32.zip;
# - in a git checkout, DATE is the day (UTC) of the last commit that
#   changed VERSION, or today while VERSION's change is not committed.
# (The package names, the Debian changelog and the .exe's version resource
# are made from VERSION by the build, and checked by the package tests.)
set -u
top=$1
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
version=$(head -n 1 "$top/VERSION")
printf '%s\n' "$version" | grep -q -E '^[0-9]+\.[0-9]+\.[0-9]+$' || fail "VERSION is '$version'"

newest=$(grep -m 1 '^## ' "$top/CHANGELOG.md")
date=$(printf '%s\n' "$newest" | sed -n "s/^## $version (\([0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\))\$/\1/p")
[ -n "$date" ] || fail "CHANGELOG.md's newest entry is '$newest', not '## $version (DATE)'"

grep -q -E "^\\.TH REJPEG 1 $date \"rejpeg $version\" " "$top/doc/rejpeg.1" ||
  fail "the manual page's footer is '$(grep '^\.TH' "$top/doc/rejpeg.1")', not the date $date and rejpeg $version"

for name in $(grep -o -E 'rejpeg_[0-9][0-9.]*_[a-z0-9]+\.deb|rejpeg-[0-9][0-9.]*-win32\.zip' "$top/README.md"); do
  case $name in
  "rejpeg_${version}_"*.deb | "rejpeg-$version-win32.zip") ;;
  *) fail "README.md names $name, not version $version" ;;
  esac
done

if git -C "$top" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  if git -C "$top" diff --quiet HEAD -- VERSION 2>/dev/null &&
    [ -n "$(git -C "$top" log -1 --format=%H -- VERSION)" ]; then
    set_on=$(TZ=UTC git -C "$top" log -1 --date=format-local:%Y-%m-%d --format=%cd -- VERSION)
  else
    set_on=$(date -u +%Y-%m-%d)
  fi
  [ "$date" = "$set_on" ] || fail "version $version is dated $date, but VERSION was set on $set_on"
fi
exit $failed
