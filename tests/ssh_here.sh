#!/bin/sh
# ssh to another machine, stood in for: its options and the machine's
# name dropped, the command run here by a shell, as sshd runs it there.
# For the README's recipe for several machines: --sshlogin 'ssh_here.sh NAME'.
#   ssh_here.sh [OPTIONS] NAME [--] COMMAND...
while [ $# -gt 0 ]; do
  case $1 in
  -[opl]) shift 2 ;;
  -*) shift ;;
  *) break ;;
  esac
done
shift
[ "${1:-}" != -- ] || shift
exec sh -c "$*"
