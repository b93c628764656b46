#!/bin/sh
# A Windows program imports exactly the DLLs named, no other.
#   imports_test.sh OBJDUMP PROGRAM DLL...
set -eu
objdump=$1
program=$2
shift 2
imported=$("$objdump" -p "$program" | sed -n 's/.*DLL Name: //p' | sort | tr '\n' ' ')
wanted=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
if [ "$imported" != "$wanted" ]; then
  echo "imports: $imported"
  echo "wanted:  $wanted"
  exit 1
fi
