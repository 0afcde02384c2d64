#pragma once
// Owners that attribute setters (and a few getters) hand values to, whose parts of
// the library sit above the attribute table: multiple objectives (solve/multiobj),
// scenarios (solve/scenarios) and general constraints (genconstrupd.cpp); the warm
// start's setters are in model/warmstart.h.
struct SolverModel;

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
