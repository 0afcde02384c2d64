#pragma once
// Owners that attribute setters (and a few getters) hand values to, whose parts of
// the library are built after the attribute table: the change queue and its update
// step, the warm start, the MIP-start store, multiple objectives, scenarios and
// general constraints. Each entry here is the call its owner provides; until the
// owner replaces it, it refuses with 10024 and a message naming the attribute, so a
// caller never sees a change reported as made that was not.
struct SolverModel;

// Queued changes (applied by the next update).
int lpchg_queue_modelsense(SolverModel* model, int value);
int lpchg_queue_objcon(SolverModel* model, double value);
int lpchg_queue_modelname(SolverModel* model, const char* name);
// which[k]: '>' changes the lower bound of list[k], '<' the upper bound.
int lpchg_queue_bounds(SolverModel* model, int count, const int* list, const double* values,
                       const char* which);
int lpchg_queue_obj(SolverModel* model, int start, int count, const int* list, const double* v);
int lpchg_queue_rhs(SolverModel* model, int start, int count, const int* list, const double* v);
int lpchg_queue_qcrhs(SolverModel* model, int start, int count, const int* list, const double* v);
int lpchg_queue_vtype(SolverModel* model, int start, int count, const int* list, const char* v);
int lpchg_queue_sense(SolverModel* model, int start, int count, const int* list, const char* v);
int lpchg_queue_qcsense(SolverModel* model, int start, int count, const int* list, const char* v);
int lpchg_queue_lazy(SolverModel* model, int start, int count, const int* list, const int* v);
int lpchg_queue_var_int_attr(SolverModel* model, int bit, int start, int count, const int* list,
                             const int* v);
int lpchg_queue_var_dbl_attr(SolverModel* model, int bit, int start, int count, const int* list,
                             const double* v);
int lpchg_queue_constr_int_attr(SolverModel* model, int bit, int start, int count,
                                const int* list, const int* v);
int lpchg_queue_sos_int_attr(SolverModel* model, int bit, int start, int count, const int* list,
                             const int* v);
int lpchg_queue_qconstr_int_attr(SolverModel* model, int bit, int start, int count,
                                 const int* list, const int* v);
int lpchg_queue_varname(SolverModel* model, int start, int count, const int* list,
                        char* const* v);
int lpchg_queue_constrname(SolverModel* model, int start, int count, const int* list,
                           char* const* v);
int lpchg_queue_qcname(SolverModel* model, int start, int count, const int* list,
                       char* const* v);
int lpchg_queue_vtag(SolverModel* model, int start, int count, const int* list, char* const* v);
int lpchg_queue_ctag(SolverModel* model, int start, int count, const int* list, char* const* v);
int lpchg_queue_qctag(SolverModel* model, int start, int count, const int* list, char* const* v);
// MIP starts: values of start StartNumber; the store resized to n starts.
int lpchg_queue_start(SolverModel* model, int start, int count, const int* list, const double* v,
                      int flag);
int lpchg_set_num_start(SolverModel* model, int n);
// Counts including queued additions, or -1 when none are queued.
int lpchg_pending_var_count(const SolverModel* model);
int lpchg_pending_constr_count(const SolverModel* model);

// Warm start.
int model_set_warm_basis(SolverModel* model, const int* vbasis, const int* cbasis);
int model_set_warm_vbasis_elems(SolverModel* model, int start, int count, const int* list,
                                const int* v);
int model_set_warm_cbasis_elems(SolverModel* model, int start, int count, const int* list,
                                const int* v);
// kind 1 primal (PStart), 2 dual (DStart).
int model_set_warm_starts(SolverModel* model, int kind, int start, int count, const int* list,
                          const double* v);
int model_set_warm_dual_norms(SolverModel* model, int start, int count, const int* list,
                              const double* v, int forConstraints);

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
