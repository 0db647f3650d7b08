# The shell tests' checks. check NAME COMMAND... counts a pass when the
# command succeeds and names the failure otherwise; check_report NAME prints
# the counts and fails when anything failed (the script's last command).
passed=0 failed=0

check() {
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name" >&2; fi
}
equals() { [[ "$1" == "$2" ]] || { echo "  '$1' != '$2'" >&2; return 1; }; }

check_report() {
  echo "$1: $passed passed, $failed failed"
  [[ $failed -eq 0 ]]
}
