// Stand-in until the translation of general constraints is built: a presolve that meets
// one stops with "not available", so no model is solved without its general constraints.
#include "model/gctranslate.h"
#include "runtime/errors.h"

int genconstrs_presolve_translate(SolverEnv* env, SolverModel*, PresolveWork*) {
  errors_printf(env, 10024, 1, "Translation of general constraints is not available");
  return 10024;
}
