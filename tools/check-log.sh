#!/usr/bin/env bash
# Reads an R CMD check log: fails on any ERROR, WARNING or NOTE, and says
# what it found.
set -euo pipefail
log=$1
grep -E '^\* .*\.\.\. (ERROR|WARNING|NOTE)' "$log" || true
errors=$(grep -cE '\.\.\. ERROR' "$log" || true)
warnings=$(grep -cE '\.\.\. WARNING' "$log" || true)
notes=$(grep -cE '\.\.\. NOTE' "$log" || true)
echo "R CMD check: $errors errors, $warnings warnings, $notes notes"
if [ "$errors" -gt 0 ] || [ "$warnings" -gt 0 ] || [ "$notes" -gt 0 ]; then
  echo "R CMD check: an error, warning or note to mend" >&2
  exit 1
fi
