# Sourced by the scripts that build: how many jobs a build, a test run or the
# package build runs at once. FERNWICK_JOBS=N sets it (a whole number, 1 to
# 9999); unset or empty, every core.

# Prints the count; on a value it does not take, says so and fails.
job_count() {
  local n=${FERNWICK_JOBS:-}
  if [[ -z $n ]]; then
    nproc 2>/dev/null || echo 2
  elif [[ $n =~ ^[1-9][0-9]{0,3}$ ]]; then
    echo "$n"
  else
    echo "FERNWICK_JOBS takes a whole number of jobs, 1 to 9999 ('$n')." >&2
    return 1
  fi
}
