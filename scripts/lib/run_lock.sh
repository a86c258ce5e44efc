# shellcheck shell=bash
# Sourced by scripts/run: one run at a time per build folder.
#
#   tessary_run_lock FOLDER   takes the lock of the runs in FOLDER (FOLDER/run.lock) for this
#                             process, or says which run holds it and fails. Sets lock_fd: the
#                             lock's descriptor, which the commands the run starts should not
#                             get (`command {lock_fd}>&-`); `exec` keeps it.
#
# The lock is an flock on the file, held as long as a process keeps the descriptor open: the
# system releases it when the run ends, however it ends, so a run that died never blocks the
# next one. The file holds the process id of the run that holds it.
tessary_run_lock() {
  local folder="$1" holder
  mkdir -p "$folder"
  exec {lock_fd}>>"$folder/run.lock"
  if ! flock --nonblock "$lock_fd"; then
    holder="$(cat "$folder/run.lock" 2>/dev/null || true)"
    exec {lock_fd}>&-
    echo "run: a run is going in $folder/ (process ${holder:-unknown}); this one ends without touching it." >&2
    echo "run: end that one first: Ctrl+C in its terminal, or kill -INT ${holder:-<its process id>}" >&2
    return 1
  fi
  echo "$$" >"$folder/run.lock"
}
