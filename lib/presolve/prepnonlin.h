#pragma once
// Reductions of SOS sets, semi-continuous columns and piecewise-linear objective columns,
// and the rewriting of SOS sets as rows on new binary or integer columns.
#include "presolve/prepwork.h"

struct SolverModel;

// SOS sets: members bounds hold at zero trimmed, members forced to zero by others
// fixed (kept as empty columns), type-2 sets of three or with one decided member made
// type 1, and with DualReductions two-member type-1 sets whose members can be repaired
// after the solve dropped with a type-16 record. Membership bits are exact afterwards.
// inf: the infinite-bound value of the fixes. 0, 3 (a set no point satisfies; bad_sos
// set) or the code of a fix or record push.
[[nodiscard]] int prepnonlin_sos_pass(SolverEnv* env, PresolveWork* w, double inf);
// Semi-continuous columns whose bounds decide whether they can be zero become plain
// columns (bound raised to the threshold) or are fixed at 0. 0 or the code of a fix.
[[nodiscard]] int prepnonlin_semicont_pass(SolverEnv* env, PresolveWork* w, double inf);

// Piecewise-linear objective columns: the linear cost folded into the pieces, bounds
// within FeasibilityTol past a breakpoint where the function jumps up snapped onto it
// (counted in pwl_moved_bounds), pieces beyond the bounds dropped, a function left with
// one piece turned into a linear cost (its intercept into the objective constant), and
// with DualReductions a column whose function is smallest at a bound the rows let it
// reach fixed there (the function's value there into the constant). Columns whose
// bounds cross by more than FeasibilityTol are left to the infeasibility tests. 0, or
// the code of the dual fixing (3, 5, 10001); columns before it keep their changes.
[[nodiscard]] int prepnonlin_pwl_pass(PresolveWork* w, SolverEnv* env);
// The pieces of column j trimmed to its current bounds while the presolved model is
// built: the pieces holding the bounds and those between stay (a bound just below a
// breakpoint starts on the next piece when that one is much cheaper there), a single
// piece left becomes a linear cost. No marks, no work counted.
void prepnonlin_trim_pwl_column(PresolveWork* w, SolverEnv* env, int j);
// Before the presolved model is built: every live piecewise-linear column's integral
// bounds rounded as the build rounds them, its linear cost folded in, and its pieces
// trimmed when they reach past a bound.
void prepnonlin_pwl_final_bounds(PresolveWork* w, SolverEnv* env);
// The surviving pieces installed as the presolved model pm's piecewise-linear objective
// (columns through col_map, the last piece ending at the column's upper bound in pm).
// 0, 10001 or 10026.
[[nodiscard]] int prepnonlin_install_pwl(SolverModel* pm, const PresolveWork* w, const int* col_map);
// A presolved model with a piecewise-linear objective replaced by its MIP form (columns,
// rows and SOS1 pairs; the columns added counted in the state's n_added_lp), working
// under the model's environment. 0 or the conversion's code.
[[nodiscard]] int prepnonlin_convert_presolved_pwl(SolverModel* model);
// Rewrites live SOS sets whose members are bounded within PreSOS1BigM / PreSOS2BigM
// (negative: 1000) as rows on new columns: big-M, incremental, logarithmic binary (Gray
// code) or logarithmic integer, chosen by PreSOS1Encoding / PreSOS2Encoding (-1:
// automatic) and held to the size limits. Rewritten sets are removed; the others keep
// their membership bits. restart (the MIP search restarted at the root) widens the
// limit for type-2 sets. Both big-M parameters 0: nothing. 0 or 10001 (the entries
// written so far stay).
[[nodiscard]] int prepnonlin_reformulate_sos(SolverEnv* env, PresolveWork* w, int restart);
// 1 when an equality row holds exactly the n members, each with a coefficient equal to
// its right-hand side (magnitude above 1e-6), else 0. work (optional) grows by the units spent.
int prepnonlin_has_convexity_row(PresolveWork* w, int n, const int* members, double* work);

// Columns that appear only in the objective (no matrix entries, no diagonal quadratic
// term, no role but SOS membership), continuous, with a range in (1e-10, 1e6], mapped
// onto [0, 1] with a type-9 record; an SOS member only when a bound is 0, which stays the
// origin. Nothing without DualReductions or a quadratic objective. 0 or 10001.
[[nodiscard]] int prepnonlin_scale_objective_columns(SolverEnv* env, PresolveWork* w, WorkMeter* meter);
// The presolved model's nonconvex quadratic objective made acceptable: diagonal terms of
// binaries moved into the linear objective, integer columns within [-100, 100] expanded
// into binaries (one per nonzero value) so that their squares become linear, and when
// still not PSD the diagonal shifted by PSDTol. Works on model->Presolved; the binaries
// added are counted in the presolve state. 0 (applied), 10020 (not applied, nothing
// changed), 10001 or a building call's error.
[[nodiscard]] int prepnonlin_expand_q_integers(SolverModel* model, WorkMeter* meter);
