#!/usr/bin/env bash
# Reads an R CMD check log: fails on any ERROR or WARNING, and on any NOTE
# but the one about routine registration (the library is found by symbol
# name, on purpose).
set -euo pipefail
log=$1
grep -E '^\* .*\.\.\. (ERROR|WARNING|NOTE)' "$log" || true
if grep -qE '\.\.\. (ERROR|WARNING)' "$log"; then
  echo "R CMD check: errors or warnings" >&2
  exit 1
fi
notes=$(grep -E '\.\.\. NOTE' "$log" | grep -v 'checking compiled code' || true)
if [ -n "$notes" ]; then
  echo "R CMD check: unexpected notes" >&2
  exit 1
fi
if grep -q 'checking compiled code ... NOTE' "$log"; then
  # The note must be about registration alone.
  block=$(sed -n '/checking compiled code ... NOTE/,/^\* /p' "$log")
  if ! grep -q "R_registerRoutines" <<<"$block" || grep -q "Found '" <<<"$block"; then
    echo "R CMD check: compiled code note other than registration" >&2
    exit 1
  fi
fi
echo "R CMD check: no errors, no warnings, only the registration note"
