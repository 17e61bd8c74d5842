#!/usr/bin/env bash
# Reads an R CMD check log: fails on any ERROR or WARNING and on any NOTE
# but one, the routine-registration note (the library is found by symbol
# name, on purpose), and says what it found.
set -euo pipefail
log=$1
grep -E '^\* .*\.\.\. (ERROR|WARNING|NOTE)' "$log" || true
errors=$(grep -cE '\.\.\. ERROR' "$log" || true)
warnings=$(grep -cE '\.\.\. WARNING' "$log" || true)
notes=$(grep -cE '\.\.\. NOTE' "$log" || true)
registration=0
if grep -q 'checking compiled code ... NOTE' "$log"; then
  block=$(sed -n '/checking compiled code ... NOTE/,/^\* /p' "$log")
  if grep -q "R_registerRoutines" <<<"$block" && ! grep -q "Found '" <<<"$block"; then
    registration=1
  fi
fi
other=$((notes - registration))
echo "R CMD check: $errors errors, $warnings warnings, $notes notes ($registration the registration note, $other other)"
if [ "$errors" -gt 0 ] || [ "$warnings" -gt 0 ] || [ "$other" -gt 0 ]; then
  echo "R CMD check: only the registration note is accepted" >&2
  exit 1
fi
