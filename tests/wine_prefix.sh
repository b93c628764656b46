#!/bin/sh
# The Wine prefix of the Windows tests, as two CTest fixtures:
#   wine_prefix.sh make FOLDER     a new prefix (an earlier one removed)
#   wine_prefix.sh remove FOLDER   its server ended, the prefix removed
# FOLDER holds the prefix and what else Wine writes; the caller's
# environment names them (WINEPREFIX, TMPDIR, XDG_*_HOME inside FOLDER:
# tests/CMakeLists.txt).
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
