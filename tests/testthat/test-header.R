# Another package's compiled code, built against the installed header,
# resolving the table functions by name in the loaded library, and as the
# C callables the package registers.
test_that("a caller built against the installed header counts and collapses", {
  include <- system.file("include", package = "Norsvik")
  skip_if(include == "", "the package is not installed with its header")
  r <- file.path(R.home("bin"), "R")
  dir <- tempfile("caller")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  writeLines(c(
    "#include <R.h>",
    "#include <Rinternals.h>",
    "#include <R_ext/Rdynload.h>",
    "#include <Norsvik.h>",
    "static SEXP runTables(Norsvik_tabulate_fn *tab, Norsvik_collapse_fn *col,",
    "                      SEXP codes, SEXP nLevels) {",
    "  if (!tab || !col) Rf_error(\"symbols not found\");",
    "  int nVars = LENGTH(nLevels), nCells = 1;",
    "  for (int k = 0; k < nVars; ++k) nCells *= INTEGER(nLevels)[k];",
    "  int group = INTEGER(nLevels)[nVars - 1];",
    "  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));",
    "  SEXP counts = SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, nCells));",
    "  SEXP marg = SET_VECTOR_ELT(out, 1, Rf_allocVector(INTSXP, nCells / group));",
    "  for (int c = 0; c < nCells; ++c) INTEGER(counts)[c] = 0;",
    "  for (int c = 0; c < nCells / group; ++c) INTEGER(marg)[c] = 0;",
    "  tab(INTEGER(codes), LENGTH(codes) / nVars, nVars, INTEGER(nLevels),",
    "      INTEGER(counts));",
    "  col(INTEGER(counts), nCells, INTEGER(marg), group);",
    "  UNPROTECT(1);",
    "  return out;",
    "}",
    "SEXP callTables(SEXP codes, SEXP nLevels) {",
    "  return runTables(",
    "      (Norsvik_tabulate_fn *) R_FindSymbol(\"tabulate\", \"Norsvik\", NULL),",
    "      (Norsvik_collapse_fn *) R_FindSymbol(\"collapse\", \"Norsvik\", NULL),",
    "      codes, nLevels);",
    "}",
    "SEXP callCallables(SEXP codes, SEXP nLevels) {",
    "  return runTables(",
    "      (Norsvik_tabulate_fn *) R_GetCCallable(\"Norsvik\", \"tabulate\"),",
    "      (Norsvik_collapse_fn *) R_GetCCallable(\"Norsvik\", \"collapse\"),",
    "      codes, nLevels);",
    "}"), file.path(dir, "caller.c"))
  built <- system2(r, c("CMD", "SHLIB", "-o", shQuote(file.path(dir, "caller.so")),
                        shQuote(file.path(dir, "caller.c"))),
                   env = paste0("PKG_CPPFLAGS=-I", shQuote(include)),
                   stdout = TRUE, stderr = TRUE)
  skip_if(!file.exists(file.path(dir, "caller.so")),
          paste(c("no compiler:", built), collapse = "\n"))
  dll <- dyn.load(file.path(dir, "caller.so"))
  on.exit(dyn.unload(dll[["path"]]), add = TRUE)
  # (1, 2), (0, 0), (1, 0) with level counts 2 and 3: cells 5, 0 and 3.
  for (entry in c("callTables", "callCallables")) {
    got <- .Call(entry, c(1L, 2L, 0L, 0L, 1L, 0L), c(2L, 3L), PACKAGE = "caller")
    expect_identical(got, list(c(1L, 0L, 0L, 1L, 0L, 1L), c(1L, 2L)), label = entry)
  }
})
