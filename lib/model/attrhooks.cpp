/*
 * Answers each multi-objective and scenario setter with the not-supported error and reports that
 * no change of either count is queued. The setters ignore their values and go through refuse,
 * which logs the attribute's name in the model's environment.
 */
#include "model/attrhooks.h"

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"

// Stand-ins: each is replaced by its owner's implementation when that part of the
// library is built (multiple objectives, scenarios). Nothing can be
// queued for them before then. The general-constraint calls live in genconstrupd.cpp.

namespace {
// Logs and returns the same code, so a setter can end with this call and its caller sees a
// failure, not a silently dropped value.
int refuse(SolverModel* model, const char* what) {
  errors_printf(model->Env, QRX_ERROR_NOT_SUPPORTED, 1,
                "Changing attribute '%s' is not supported by this build", what);
  return QRX_ERROR_NOT_SUPPORTED;
}
}  // namespace

// -1 differs from 0 here: objn_set_check would take 0 as a queued limit and refuse ObjNumber 0
// even on a model that has objectives.
int multiobj_pending_count(const SolverModel*) { return -1; }

int multiobj_set_objn(SolverModel* model, int, int, const int*, const double*) {
  return refuse(model, "ObjN");
}

int multiobj_set_objncon(SolverModel* model, double) {
  return refuse(model, "ObjNCon");
}

int multiobj_set_objnweight(SolverModel* model, double) {
  return refuse(model, "ObjNWeight");
}

int multiobj_set_objnpriority(SolverModel* model, int) {
  return refuse(model, "ObjNPriority");
}

int multiobj_set_objnreltol(SolverModel* model, double) {
  return refuse(model, "ObjNRelTol");
}

int multiobj_set_objnabstol(SolverModel* model, double) {
  return refuse(model, "ObjNAbsTol");
}

int multiobj_set_objnname(SolverModel* model, const char*) {
  return refuse(model, "ObjNName");
}

int multiobj_set_numobj(SolverModel* model, int) {
  return refuse(model, "NumObj");
}

// Same convention for scen_set_check, which falls back to the applied scenario count on a negative
// value.
int scenarios_pending_count(const SolverModel*) { return -1; }

int scenarios_set_scennlb(SolverModel* model, int, int, const int*, const double*) {
  return refuse(model, "ScenNLB");
}

int scenarios_set_scennub(SolverModel* model, int, int, const int*, const double*) {
  return refuse(model, "ScenNUB");
}

int scenarios_set_scennobj(SolverModel* model, int, int, const int*, const double*) {
  return refuse(model, "ScenNObj");
}

int scenarios_set_scennrhs(SolverModel* model, int, int, const int*, const double*) {
  return refuse(model, "ScenNRHS");
}

int scenarios_set_scennname(SolverModel* model, const char*) {
  return refuse(model, "ScenNName");
}

int scenarios_set_numscenarios(SolverModel* model, int) {
  return refuse(model, "NumScenarios");
}
