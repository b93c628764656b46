#!/bin/sh
# The Wine prefix of the Windows tests, as two CTest fixtures:
#   wine_prefix.sh make FOLDER     a new prefix (an earlier one removed)
#   wine_prefix.sh remove FOLDER   its server ended, the prefix removed
# FOLDER holds the prefix and what else Wine writes; the caller's
# environment names them (WINEPREFIX, TMPDIR, XDG_*_HOME inside FOLDER:
# tests/CMakeLists.txt).  It also holds the locales whose code pages the
# tests run the program under (LOCPATH, FOLDER/locales), made with
# localedef from package locales' sources: zh_CN.UTF-8 (Wine's code page
# 936) and en_US.UTF-8 (1252).  Where they cannot be made, the tests that
# need them say so.
set -u
action=$1 folder=$2
export WINEDEBUG=-all

# A server that has already ended (as it does by itself a few seconds after
# the last program) makes "wineserver -k" fail: no fault of anyone's.
end_server() {
  [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null
  return 0
}

case $action in
make)
  end_server
  rm -rf "$folder"
  mkdir -p "$TMPDIR" || exit 1
  mkdir -p "$LOCPATH" || exit 1
  for locale in zh_CN en_US; do
    localedef -i "$locale" -f UTF-8 "$LOCPATH/$locale.UTF-8" >/dev/null 2>&1 ||
      echo "could not make the locale $locale.UTF-8 (package locales has its sources)"
  done
  wineboot -i || exit 1
  # The prefix is complete once its server has written it out and ended.
  wineserver -w
  ;;
remove)
  end_server
  rm -rf "$folder"
  ;;
*)
  echo "usage: wine_prefix.sh make|remove FOLDER" >&2
  exit 2
  ;;
esac
