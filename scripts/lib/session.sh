# shellcheck shell=bash
# Sourced by the scripts that leave programs running behind them while they work (the run
# without a display, the benchmarks): everything such a script starts ends with it, whatever
# way it ends (its normal end, a failure, Ctrl+C, a kill). Programs that go to the background
# of their own (session buses, the accessibility bus, keyrings) leave the script's process tree,
# so every process started from here on carries the script's mark in its environment, and the
# script's exit ends every process that carries it.
#
#   tessary_end_all_at_exit   marks what the script starts from now on and ends it at exit (an
#                             EXIT trap: a script that sets its own EXIT trap calls
#                             tessary_end_all itself)
#   tessary_private_display   a private X server and session bus, each in a session of its own
#                             (a terminal's Ctrl+C does not reach them; they end at exit, after
#                             what runs on them); exports DISPLAY, DBUS_SESSION_BUS_ADDRESS and
#                             NO_AT_BRIDGE=1. Calls tessary_end_all_at_exit.

tessary_end_all_at_exit() {
  if [[ -z "${TESSARY_RUN_MARK:-}" || "${TESSARY_RUN_MARK_OWNER:-}" != "$$" ]]; then
    export TESSARY_RUN_MARK="tessary-run-$$-$RANDOM$RANDOM"
    TESSARY_RUN_MARK_OWNER=$$
  fi
  trap tessary_end_all EXIT
}

# The processes that carry this script's mark. (A process shows the environment it was started
# with: the script's own subshells do not carry the mark, and the search runs without it.)
tessary_marked_processes() {
  local file pid
  while read -r file; do
    pid=${file#/proc/}
    echo "${pid%/environ}"
  done < <(env -u TESSARY_RUN_MARK grep -lzxF -- "TESSARY_RUN_MARK=$TESSARY_RUN_MARK" \
    /proc/[0-9]*/environ 2>/dev/null)
}

# Ends every marked process: asked first (SIGTERM: an X server then removes its lock files),
# killed when it has not ended within 5 seconds.
tessary_end_all() {
  [[ -n "${TESSARY_RUN_MARK:-}" ]] || return 0
  local pids _
  mapfile -t pids < <(tessary_marked_processes)
  ((${#pids[@]})) || return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 50); do
    mapfile -t pids < <(tessary_marked_processes)
    ((${#pids[@]})) || return 0
    sleep 0.1
  done
  kill -KILL "${pids[@]}" 2>/dev/null || true
}

tessary_private_display() {
  tessary_end_all_at_exit
  local display_fd bus_fd number address
  # Each writes its name to a descriptor once it is ready.
  exec {display_fd}<> <(:)
  setsid Xvfb -displayfd "$display_fd" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
  if ! read -r -t 30 number <&"$display_fd"; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  exec {display_fd}<&-
  exec {bus_fd}<> <(:)
  DISPLAY=":$number" setsid dbus-daemon --session --nofork --print-address="$bus_fd" >/dev/null 2>&1 &
  if ! read -r -t 30 address <&"$bus_fd"; then
    echo "dbus-daemon did not start" >&2
    return 1
  fi
  exec {bus_fd}<&-
  export DISPLAY=":$number" DBUS_SESSION_BUS_ADDRESS="$address" NO_AT_BRIDGE=1
}
