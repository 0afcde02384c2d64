#pragma once
// Owners that attribute setters (and a few getters) hand values to: multiple
// objectives (model/multiobj), scenarios (model/scenarios) and general constraints
// (genconstrupd.cpp); the warm start's setters are in model/warmstart.h. Also the
// readers of solver results that live in the layers above the attribute table.
struct SolverModel;
struct WorkTimer;

// Result readers of the layers above the attribute table (LP results, the MIP pool,
// presolve statuses, scenario bounds); filled at environment start. Each has the
// contract of the function named in its comment; array readers take start, count and
// list as the attribute rows do.
struct AttrResultOps {
  int (*x)(SolverModel* model, int start, int count, const int* list, double* out);       // lpattr_x
  int (*slack)(SolverModel* model, int start, int count, const int* list, double* out);   // lpattr_slack
  int (*rc)(SolverModel* model, int start, int count, const int* list, double* out);      // lpattr_rc
  int (*pi)(SolverModel* model, int start, int count, const int* list, double* out);      // lpattr_pi
  int (*vbasis)(SolverModel* model, int start, int count, const int* list, int* out);     // lpattr_vbasis
  int (*cbasis)(SolverModel* model, int start, int count, const int* list, int* out);     // lpattr_cbasis
  int (*vdualnorm)(SolverModel* model, int start, int count, const int* list, double* out);  // lpattr_vdualnorm
  int (*cdualnorm)(SolverModel* model, int start, int count, const int* list, double* out);  // lpattr_cdualnorm
  int (*hasdualnorm)(SolverModel* model, int* out);                                        // lpattr_hasdualnorm
  int (*solcount)(SolverModel* model, int* out);                                           // lpattr_solcount
  int (*endpoint_objval)(SolverModel* model, double* out);                                 // lpattr_endpoint_objval
  int (*kappa)(SolverModel* model, double* out);                                           // lpattr_kappa
  int (*kappa_exact)(SolverModel* model, double* out);                                     // lpattr_kappa_exact
  int (*n2kappa)(SolverModel* model, double* out);                                         // lpattr_n2kappa
  int (*farkasproof)(SolverModel* model, double* out);                                     // lpattr_farkasproof
  int (*farkasdual)(SolverModel* model, int start, int count, const int* list, double* out);  // lpattr_farkasdual
  int (*unbdray)(SolverModel* model, int start, int count, const int* list, double* out);     // lpattr_unbdray
  // Sensitivity ranges, indexed as lpattr_sa<Which>: SAObjLow .. SARHSUp.
  int (*sa[8])(SolverModel* model, int start, int count, const int* list, double* out);
  // Xn of solution SolutionNumber (solutionset_get_pool_values).
  int (*pool_values)(SolverModel* model, int start, int count, const int* list, double* out);
  // PoolObjVal when a kept search holds the pool (*held 1), else *held 0
  // (solutionset_get_pool_objective).
  int (*pool_objective)(const SolverModel* model, double* value, int* held);
  int (*var_prestat)(SolverModel* model, int start, int count, const int* list, int* out);   // prepadd_var_prestat
  int (*pre_fix_val)(SolverModel* model, int start, int count, const int* list, double* out);  // prepadd_pre_fix_val
  int (*scennobjbound)(SolverModel* model, double* value);  // scenarios_get_scennobjbound
  int (*qcpi)(SolverModel* model, int start, int count, const int* list, double* out);  // lpattr_qcpi
  // Duals of a barrier-solved model with quadratic constraints (qcpdual_compute).
  int (*qcp_duals)(SolverModel* model, WorkTimer* timer);
};
extern AttrResultOps attr_result_ops;

// Multiple objectives: setters of objective ObjNumber, and the queued objective
// count (-1 when no change of it is queued).
int multiobj_pending_count(const SolverModel* model);
int multiobj_set_objn(SolverModel* model, int start, int count, const int* list, const double* v);
int multiobj_set_objncon(SolverModel* model, double v);
int multiobj_set_objnweight(SolverModel* model, double v);
int multiobj_set_objnpriority(SolverModel* model, int v);
int multiobj_set_objnreltol(SolverModel* model, double v);
int multiobj_set_objnabstol(SolverModel* model, double v);
int multiobj_set_objnname(SolverModel* model, const char* v);
int multiobj_set_numobj(SolverModel* model, int n);

// Scenarios: setters of scenario ScenarioNumber, and the queued scenario count
// (-1 when none is queued).
int scenarios_pending_count(const SolverModel* model);
int scenarios_set_scennlb(SolverModel* model, int start, int count, const int* list, const double* v);
int scenarios_set_scennub(SolverModel* model, int start, int count, const int* list, const double* v);
int scenarios_set_scennobj(SolverModel* model, int start, int count, const int* list, const double* v);
int scenarios_set_scennrhs(SolverModel* model, int start, int count, const int* list, const double* v);
int scenarios_set_scennname(SolverModel* model, const char* v);
int scenarios_set_numscenarios(SolverModel* model, int n);

// General constraints: option 0 FuncPieces (int values), 1 FuncPieceError,
// 2 FuncPieceLength, 3 FuncPieceRatio (double values).
int genconstrs_set_names(SolverModel* model, int start, int count, const int* list,
                         char* const* v);
int genconstrs_set_func_option(SolverModel* model, int option, int start, int count,
                               const int* list, const void* v);
int genconstrs_set_iis_force(SolverModel* model, int start, int count, const int* list,
                             const int* v);
// Marks general constraints for deletion at the next update.
int genconstrs_mark_deletions(SolverModel* model, int numdel, const int* ind);
