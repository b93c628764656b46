# Sourced by scripts/test and scripts/package: each step's output goes to a
# log file in the build tree, and is shown only when the step fails.
#   step LOG TITLE COMMAND...
step() {
  local log=$1 title=$2 status=0
  shift 2
  mkdir -p "$(dirname "$log")"
  printf '  %-44s' "$title"
  "$@" >"$log" 2>&1 </dev/null || status=$?
  if [ $status -eq 0 ]; then
    echo "done"
  else
    echo "FAILED (status $status); the end of ${log#"$top/"}:"
    tail -n 40 "$log" | sed 's/^/    /'
    exit 1
  fi
}
