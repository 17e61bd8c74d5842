// The routines R calls, registered in one table when the library loads:
// R checks each call's argument count against it. Symbols stay found by
// name as well, because compiled callers resolve tabulate and collapse
// from the loaded library (R_FindSymbol) and those two take arguments by
// value, so they are not .C routines; they are also offered, with
// findLogMargLik, through R_RegisterCCallable.
#include "r_entries.h"

#include <R_ext/Rdynload.h>

namespace {

// The number of arguments of an entry, from its type, so that the table
// cannot disagree with the declarations.
template <class... Args>
constexpr int arity(SEXP (*)(Args...)) {
  return sizeof...(Args);
}

}  // namespace

#define NORSVIK_CALL(name) {#name, (DL_FUNC)&name, arity(&name)}

extern "C" NORSVIK_EXPORT void R_init_Norsvik(DllInfo *dll) {
  const R_CMethodDef cMethods[] = {
      {"findLogMargLik", (DL_FUNC)&findLogMargLik, 6},
      {nullptr, nullptr, 0}};
  const R_CallMethodDef callMethods[] = {
      NORSVIK_CALL(scoreColumns),        NORSVIK_CALL(scoreTable),
      NORSVIK_CALL(scoreColumnsAs),
      NORSVIK_CALL(cacheBuild),          NORSVIK_CALL(cachePart),
      NORSVIK_CALL(cacheMerge),          NORSVIK_CALL(splitFields),
      NORSVIK_CALL(fieldText),           NORSVIK_CALL(fieldNumbers),
      NORSVIK_CALL(fieldMatch),          NORSVIK_CALL(fileKind),
      NORSVIK_CALL(parseModel),          NORSVIK_CALL(networkCycle),
      NORSVIK_CALL(graphComponents),     NORSVIK_CALL(searchNetworkOrders),
      NORSVIK_CALL(exactNetwork),        NORSVIK_CALL(clusterBound),
      NORSVIK_CALL(takeInterrupt),       NORSVIK_CALL(holdInterrupts),
      NORSVIK_CALL(learnConstants),      NORSVIK_CALL(keptOverSubsets),
      {nullptr, nullptr, 0}};
  R_registerRoutines(dll, cMethods, callMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, TRUE);
  R_RegisterCCallable("Norsvik", "tabulate", (DL_FUNC)&tabulate);
  R_RegisterCCallable("Norsvik", "collapse", (DL_FUNC)&collapse);
  R_RegisterCCallable("Norsvik", "findLogMargLik", (DL_FUNC)&findLogMargLik);
}
