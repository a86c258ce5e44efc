# shellcheck shell=bash
# Sourced by scripts/test and scripts/fuzz: the wall time of each phase of a run (set-up, each
# build, each test phase), printed as the phase ends, so that a CI log shows where the time went.
#
#   tessary_phase_start         starts timing a phase
#   tessary_phase_end NAME      prints "== time: NAME M.M min (S s)" for the phase started last,
#                               and adds it to the file TESSARY_PHASES names, when it names one
#                               (scripts/test sums them up at its end)
tessary_phase_start() {
  tessary_phase_started="$EPOCHREALTIME"
}

tessary_phase_end() {
  local name="$1" seconds
  seconds="$(awk -v a="$tessary_phase_started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')"
  printf '== time: %s %.1f min (%d s)\n' "$name" "$(awk -v s="$seconds" 'BEGIN { print s / 60 }')" "$seconds"
  if [[ -n "${TESSARY_PHASES:-}" ]]; then printf '%s\t%s\n' "$name" "$seconds" >>"$TESSARY_PHASES"; fi
}
