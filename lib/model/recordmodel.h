#pragma once
// The recorder's writers for model calls: creation, derived models, update blocks,
// resets, frees, solves with their sizes and results, writes, IIS and feasibility
// relaxations. Each is called by the interface function concerned only when the model
// (or, for a creation, its master environment) records, and returns 0 or the error of
// the record, which the caller returns.
#include <cstdint>

struct SolverEnv;
struct SolverModel;

// Routine ids of model records.
inline constexpr int kRecNewModel = 3;
inline constexpr int kRecReset = 4;
inline constexpr int kRecFreeModel = 5;
inline constexpr int kRecDerivedModel = 6;
inline constexpr int kRecOptimize = 9;
inline constexpr int kRecWrite = 10;
inline constexpr int kRecIis = 11;
inline constexpr int kRecFeasRelax = 12;
inline constexpr int kRecModelEnv = 40;
inline constexpr int kRecSizes = 2000;
inline constexpr int kRecResults = 2001;

// True when a model made on env is recorded: env records and is a master.
bool record_creation_wanted(const SolverEnv* env);
// Routine 3 with the whole model as given to the creation core, then switches
// recording on for the model (routine 40 and its environment's parameters).
int record_new_model(SolverEnv* env, SolverModel* model, const char* name, int numvars, int numconstrs,
                     int objsense, double objcon, const double* obj, const char* sense, const double* rhs,
                     const std::int64_t* vbeg, const int* vlen, const int* vind, const double* vval,
                     const double* lb, const double* ub, const char* vtype, int numqnz, const int* qrow,
                     const int* qcol, const double* qval, const char* const* varnames,
                     const char* const* constrnames) noexcept;
// Routine 6 (source, new model, kind) and recording switched on for the new model.
int record_derived_model(SolverModel* source, SolverModel* model, int kind) noexcept;
// The model's update block (nothing when it has no queued changes and no warm start).
int record_pending_changes(SolverModel* model) noexcept;
int record_reset(SolverModel* model, int clearall) noexcept;
int record_free_model(SolverModel* model) noexcept;
int record_optimize(SolverModel* model) noexcept;
// Routine 2000: the model's element counts.
int record_model_sizes(SolverModel* model) noexcept;
// Routine 2001: Status, ObjVal and RunVTime (1, 1e100, 0 where they cannot be read).
int record_results(SolverModel* model) noexcept;
// Routines 2000 and 2001 of an asynchronous solve, written by the solve's own thread
// before it gives the model back: the model stays busy meanwhile, so no other call
// changes it between the solve and its record.
int record_async_outcome(SolverModel* model) noexcept;
// Routine 10 with the name reduced to "result" and the file's suffix.
int record_write_file(SolverModel* model, const char* name) noexcept;
int record_iis(SolverModel* model) noexcept;
int record_feasrelax(SolverModel* model, int type, int minrelax, const double* lbpen, const double* ubpen,
                     const double* rhspen) noexcept;
