# Phase timing for the build and test scripts: each phase prints its name when it starts and
# its wall time when it ends, so the log shows where a run's minutes go.
# Usage (sourced): phase_start "name"; ...; phase_end
phase_name=""
phase_began=0
phase_start() {
  phase_name="$1"
  phase_began=$(date +%s)
  echo "== phase: $phase_name"
}
phase_end() {
  local took=$(( $(date +%s) - phase_began ))
  printf '== phase: %s took %dm%02ds\n' "$phase_name" $((took / 60)) $((took % 60))
}
