# Sourced by every script that may need root (scripts/install-deps,
# fuzz/run):
#   as_root COMMAND...
# runs the command as root: directly when the script runs as root, else
# through sudo, when the user may use it: without a password, or with one
# asked on a terminal.  Otherwise (no sudo, or no terminal to ask a
# password on and no rights without one) it says in one line what needed
# root (the caller's $as_root_reason) and what to run as root instead
# ($as_root_hint: by default the script's own command line), and ends the
# script with status 1.
as_root_hint=$(printf '%q' "$(cd "$(dirname "$0")" && pwd)/$(basename "$0")")
for as_root_word in "$@"; do as_root_hint+=" $(printf '%q' "$as_root_word")"; done
unset as_root_word
as_root_reason="this"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
    sudo "$@"
  else
    echo "$(basename "$0"): $as_root_reason needs root, and there is no sudo to use; as root, run: $as_root_hint" >&2
    exit 1
  fi
}
