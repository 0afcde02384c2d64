#pragma once
// Making, checking, freeing and resetting models, and the destructors of the
// records a model owns. Every destructor takes the owner's slot, accepts an empty
// slot and leaves it NULL.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct ModelData;
struct PendingChanges;
struct WarmStart;
struct SolveStats;
struct BarrierResult;

// What freeing and resetting a model need of the layers above it that own records the
// model holds; filled at environment start. Each frees its record (nothing when the
// slot is empty) and clears the model's slot.
struct ModelReleaseOps {
  void (*reap_async)(SolverModel* model);           // joins an asynchronous solve nobody synced
  void (*free_mip_state)(SolverModel* model);       // the kept MIP search (model->Mip)
  void (*free_presolve_state)(SolverModel* model);  // the kept presolve result (model->Presolve)
  void (*free_cuts)(SolverModel* model);            // the kept cut arrays (model->Cuts)
  void (*free_root_cache)(SolverModel* model);      // the MIP root's cached structure (model->RootCache)
};
extern ModelReleaseOps model_release_ops;

// 0, 10002 NULL, 10003 wrong check word, 10017 busy (unless inside the model's own
// callback), or the code of the model environment's check.
int misc_check_model(const SolverModel* model);

// The bare record: check word, root itself, cells, SolveStats. With makeEnvCopy the
// model gets a private copy of env (reopenLog: the copy opens its own log handle).
// NULL when memory runs out or the copy fails (*rc then holds the code).
SolverModel* model_new_object(SolverEnv* env, int makeEnvCopy, int reopenLog, int* rc);

// The creation core: makes *modelP from a whole model in stored form (see model.h).
// copyNames 1 copies names into the model and invents missing ones ("C%d", "R%d");
// 0 keeps the caller's pointers. warnSmall prints the small-coefficient warnings.
// Quadratic terms add 0.5 * qval * x[qrow] * x[qcol]. On failure *modelP is NULL.
int model_load_core(SolverEnv* env, SolverModel** modelP, int makeEnvCopy, int reopenLog,
                    const char* name, int numvars, int numconstrs, int objsense, double objcon,
                    const double* obj, const char* sense, const double* rhs,
                    const std::int64_t* vbeg, const int* vlen, const int* vind,
                    const double* vval, const double* lb, const double* ub, const char* vtype,
                    int numqnz, const int* qrow, const int* qcol, const double* qval,
                    const char* const* varnames, const char* const* constrnames, int copyNames,
                    int warnSmall);
// The core with warnSmall 0 (quiet) or 1 (warn), for readers and derived models.
int model_load_quiet(SolverEnv* env, SolverModel** modelP, int makeEnvCopy, int reopenLog,
                     const char* name, int numvars, int numconstrs, int objsense, double objcon,
                     const double* obj, const char* sense, const double* rhs,
                     const std::int64_t* vbeg, const int* vlen, const int* vind,
                     const double* vval, const double* lb, const double* ub, const char* vtype,
                     int numqnz, const int* qrow, const int* qcol, const double* qval,
                     const char* const* varnames, const char* const* constrnames, int copyNames);
int model_load_warn(SolverEnv* env, SolverModel** modelP, int makeEnvCopy, int reopenLog,
                    const char* name, int numvars, int numconstrs, int objsense, double objcon,
                    const double* obj, const char* sense, const double* rhs,
                    const std::int64_t* vbeg, const int* vlen, const int* vind,
                    const double* vval, const double* lb, const double* ub, const char* vtype,
                    int numqnz, const int* qrow, const int* qcol, const double* qval,
                    const char* const* varnames, const char* const* constrnames, int copyNames);
// A model of numvars variables and no constraints (the body of QRXnewmodel).
int model_new_core(SolverEnv* env, SolverModel** modelP, int reopenLog, const char* name,
                   int numvars, const double* obj, const double* lb, const double* ub,
                   const char* vtype, const char* const* varnames);
// Row indices of one column: 10006 outside [0, numconstrs), 10018 repeated. marks
// (numconstrs zeros) is all zeros again afterwards.
int model_check_column_rows(int len, int numconstrs, const int* rows, int* marks);

// Frees the model with everything it owns and releases its environment copy.
void model_free(SolverModel** slot);
// The pool that runs a model's parallel work: its root model's.
struct ThreadPool* model_pool(const SolverModel* model);
// Back to the unsolved state: results, derived models and (with clearall) the
// per-element inputs are dropped; problem, names and attribute table stay.
int model_reset_core(SolverModel* model, int clearall);
// The same without applying queued changes first.
void model_drop_state(SolverModel* model, int clearall);

void model_free_data(SolverEnv* env, ModelData** slot);
void model_free_pending_changes(SolverEnv* env, PendingChanges** slot);
void model_free_warm_start(SolverEnv* env, WarmStart** slot);
void model_clear_solve_stats(SolverEnv* env, SolveStats* stats);
void model_free_solve_stats(SolverModel* model);
void model_free_barrier_result(SolverModel* model);
// Releases the result's arrays and resets it: status 1, counters 0. NULL ignored.
void model_clear_barrier_result(SolverEnv* env, BarrierResult* result);
// Drops the quadratic simplex's result (its arrays share the record's block).
void model_free_qp_solution(SolverModel* model);
void model_free_solution_record(SolverModel* model);
// Frees the MIP search kept on the model for a later continuation.
void model_free_mip_state(SolverModel* model);
void model_free_iis_result(SolverModel* model);
