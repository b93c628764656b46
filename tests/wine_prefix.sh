#!/bin/sh
# The Wine prefix of the Windows tests, as two CTest fixtures:
#   wine_prefix.sh make PREFIX     a new prefix (an earlier one removed)
#   wine_prefix.sh remove PREFIX   its server ended, the prefix removed
set -u
action=$1 prefix=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all

# A server that has already ended (as it does by itself a few seconds after
# the last program) makes "wineserver -k" fail: no fault of anyone's.
end_server() {
  [ -d "$prefix" ] && wineserver -k 2>/dev/null
  return 0
}

case $action in
make)
  end_server
  rm -rf "$prefix"
  wineboot -i || exit 1
  # The prefix is complete once its server has written it out and ended.
  wineserver -w
  ;;
remove)
  end_server
  rm -rf "$prefix"
  ;;
*)
  echo "usage: wine_prefix.sh make|remove PREFIX" >&2
  exit 2
  ;;
esac
