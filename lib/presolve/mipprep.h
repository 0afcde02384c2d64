#pragma once
// The main presolve: MIPs and every model with SOS, semi-continuous columns, general
// constraints or piecewise-linear terms, and the quadratic models the dispatcher sends
// here. Builds the working model, normalises integer columns, sets the work budgets,
// runs the pass schedule, translates general constraints, builds the presolved model,
// tests convexity, prints the summary and maps the outcome to a status.
#include "presolve/prepwork.h"

struct ModelData;

// Number of pass meters of the main presolve.
constexpr int kMipPrepMeters = 26;

// Presolves model (its own data) into a presolved model and a PresolveState the model
// keeps. probing: the probing level (callers pass QUOR_PAR_PREPROBE or 0..3). state:
// the MIP search that presolves again, or null. *status: 0 a result remains; 3, 4, 5
// decided; 9, 11, 16 a limit. When quadratic substitutions made the objective
// non-convex, presolve runs once more without them. 0 or an error code.
[[nodiscard]] int mipprep_presolve(SolverModel* model, int probing, void* state, WorkTimer* timer, int* status);
// One run; *retry is set when the code is 10020 after quadratic substitutions.
[[nodiscard]] int mipprep_presolve_main(SolverModel* model, int probing, void* state, WorkTimer* timer,
                                        int* status, int* retry);
// The first run of mipprep_presolve (tests replace it to drive the retry).
extern int (*mipprep_first_run)(SolverModel*, int, void*, WorkTimer*, int*, int*);

// 1 when a run that ended with code is to be run again without quadratic
// substitutions: 10020, QUOR_PAR_PREQSUBST automatic, and a quadratic pass substituted.
int mipprep_retry_wanted(SolverEnv* env, const PresolveWork* w, int code);

// Limits of the 26 pass meters from the size figure of data (nnz: the working model's).
void mipprep_set_work_budgets(SolverEnv* env, const ModelData* data, void* state, std::int64_t nnz,
                              int binary_heavy, WorkMeter* meters, int probing);

// Writes the nearest integer (rounding half up) to *v and returns 1 when *v lies within
// 1e-13 of it; 0 otherwise.
int mipprep_snap_to_integer(double* v);

// Integer normalisation of the working model: counts of integer and binary columns,
// fixed integer columns checked (3 with bad_col set when a value cannot be integral),
// near-integral fixed values made continuous, bounds rounded within IntFeasTol,
// binaries clipped to [0, 1], integer [0, 1] columns made binary. 0 or 3.
int mipprep_normalise_integers(PresolveWork* w, SolverEnv* env);

// Pick-one order rows: a '<' row with right-hand side 0 whose entries are 1..h on the h
// columns of one choose-one row (right-hand side 1, unit entries on binaries) and -1..-h
// on the h columns of another, 3 <= h <= 20, states that the first row's choice comes no
// later than the second's. Its entries v become sign(v) 2^(|v| - 1), which states the
// same while at most one column of each choose-one row is 1 and gives a tighter
// relaxation. Only when more than four choose-one rows or order candidates exist.
// *rewritten: the rows rewritten. 0 or 10001.
[[nodiscard]] int mipprep_pick_one_order(PresolveWork* w, SolverEnv* env, int* rewritten);

// Unit scaling of the changed columns to revisit: a non-binary column (or SOS member)
// that its cost and each of its rows let move to one of its bounds is mapped onto a
// binary (x = l + (u - l) x', complemented for an SOS member below 0). With
// QUOR_PAR_PREDUALCONVTOBIN 0 (or -1 with more candidates than 5 x num_integer) only
// candidates whose range is not 1 or that are SOS members. 0 or 10001.
[[nodiscard]] int mipprep_unit_scaling(PresolveWork* w, SolverEnv* env);

// The pass schedule (rounds, phases, sweeps, final passes) on the working model. The
// driver record is internal; the schedule returns 0 or the code presolve ends with.
struct MipPrepRun;
[[nodiscard]] int mipprep_run_schedule(MipPrepRun* run);
