#pragma once
// Early probing of the 0-1 columns of the main presolve: each candidate is set to 0 and
// to 1, both settings are propagated over the candidate's rows in two light probe
// states, and what the two outcomes imply is kept: fixings, hull bounds, stronger
// coefficients from rows one setting leaves slack, and affine substitutions of columns
// the two settings send to opposite bounds.
#include "presolve/prepwork.h"

struct PropagationSet;
struct WorkTimer;

// Kinds of a probe bound change.
inline constexpr char kProbeUpper = '<';  // lowers the upper bound
inline constexpr char kProbeLower = '>';  // raises the lower bound

// The pass. level: the main presolve's probing level (1 or less: the small row budget).
// Never reports infeasibility itself (a failed setting fixes the other value). 0, 10001,
// or the first nonzero code of a reduction, the progress report or the limit check.
[[nodiscard]] int prepprobe0_probe(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int level);

// Sets up a light probe state over the working model's columns: bound copies of lb and
// ub, empty change stacks, the saved bounds and types referring to the working model.
// 0 or 10001 (nothing left allocated).
[[nodiscard]] int prepprobe0_init_state(SolverEnv* env, PropagationSet* s, PresolveWork* w, const double* lb,
                                        const double* ub);
// Frees what the set-up allocated; safe on a zeroed or half set-up state.
void prepprobe0_free_state(SolverEnv* env, PropagationSet* s);
// Records bound v of the given kind for col: 1 when it crosses the other bound by more
// than 1e-6, else 0 (no change when not tighter by 1e-6 or beyond 1e10 in magnitude).
int prepprobe0_set_bound(PropagationSet* s, int col, char kind, double v);
// Puts every column on the change stacks back at the working model's current bounds and
// empties the stacks; charges 4 per stacked column.
void prepprobe0_reset_state(double weight, WorkTimer* counter, PropagationSet* s);
// Minimum and maximum activity minus rhs of row under lb, ub (an infinite needed bound
// makes the side 1e100 in magnitude; finite terms are still added).
void prepprobe0_row_activity_range(PresolveWork* w, const double* lb, const double* ub, int row, double* mn,
                                   double* mx);
// Propagates row of the probed column's entry e in direction d (+1 the '<' reading, -1
// the '>' reading of an equality). 1 when a recorded bound was infeasible, else 0.
int prepprobe0_propagate_row(PresolveWork* w, PropagationSet* s, const MatrixNode* e, int d);
// Sets col to value (0 or 1) in s and propagates over col's rows not excluded, twice.
// 1 infeasible, else 0.
int prepprobe0_probe_value(PresolveWork* w, PropagationSet* s, int col, const int* excluded, int value);
