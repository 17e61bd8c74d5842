#!/usr/bin/env bash
# Runs the testthat suite once under valgrind's memcheck against the package
# installed in the library given, with the tests of the tarball it was
# installed from (not the working tree's, which may have moved on since);
# fails on any error memcheck reports.
set -euo pipefail
lib=$1
tarball=$2
log=$(mktemp)
tests=$(mktemp -d)
tar -xzf "$tarball" -C "$tests" --wildcards '*/tests/testthat'
suite=$(echo "$tests"/*/tests/testthat)
# valgrind computes long double in double precision, which the tests'
# high-precision reference relies on; they loosen that one bound under it.
NORSVIK_SUITE="$suite" NORSVIK_UNDER_VALGRIND=1 R_LIBS="$lib" R --vanilla --quiet \
  -d "valgrind --tool=memcheck --error-exitcode=99 --log-file=$log" \
  -e 'library(testthat); library(Norsvik)
      r <- as.data.frame(test_dir(Sys.getenv("NORSVIK_SUITE"), reporter = "summary", stop_on_failure = TRUE))
      cat(sprintf("valgrind: %d passed, %d failed\n",
                  sum(r$nb) - sum(r$failed), sum(r$failed)))' || status=$?
grep -E 'ERROR SUMMARY' "$log" | tail -n 1
if [ "${status:-0}" -ne 0 ] || ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
  cat "$log" >&2
  exit 1
fi
