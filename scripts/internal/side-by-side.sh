# Sourced by the scripts that run independent checks at once (fuzz targets, the benchmark check).
#
# side_by_side JOBS DIR COMMAND ITEM...
#   Runs "COMMAND ITEM" for every ITEM, at most JOBS at a time, each run's output and errors into
#   DIR/<ITEM's base name>.out; then prints those in ITEM order, so each run reads whole. Fails
#   when any run failed.
side_by_side() {
  local jobs="$1" dir="$2" command="$3"
  shift 3
  local status=0 running=0 item
  for item in "$@"; do
    if [ "$running" -ge "$jobs" ]; then
      wait -n || status=1
      running=$((running - 1))
    fi
    "$command" "$item" >"$dir/$(basename "$item").out" 2>&1 &
    running=$((running + 1))
  done
  while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
  done
  for item in "$@"; do
    cat "$dir/$(basename "$item").out"
  done
  return "$status"
}
