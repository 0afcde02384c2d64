#pragma once
// The dual simplex over piecewise-linear objective terms. For the dual, a column with
// segments is a chain of boxed columns: at each breakpoint its reduced cost jumps by the
// difference of the two slopes. The ratio test is therefore a bound-flipping test in
// which every interior breakpoint of a candidate is one more breakpoint of the dual
// objective, and the leaving column may cross breakpoints of its own function instead
// of leaving the basis.
//
// Conventions of the dual driver hold: RedCost is stored negated at an upper bound and
// the row-wise copy is signed. A nonbasic column with segments rests at the lower end
// of its current segment (-1), and at the upper end (-2) only on its last segment.
// Segments whose slope marks an infinite piece are never current: a column's usable
// segments are its finite range (pwsopt_finite_range).
#include <cstdint>

#include "simplex/pwsopt.h"
#include "simplex/work.h"

struct SolverModel;
struct WorkTimer;

inline bool pwdual_active(const SimplexWork& w) { return w.Pwl && w.Pwl->Stage == kPwlStageDual; }

// Results of pwdual_ratio_test.
enum PwdualResult : int {
  kPwdualNoStep = 0,    // the leaving row was rejected, or the run switches to the primal
  kPwdualFailed = 1,    // the iteration fails: ErrorCode, or 12 when that is 0
  kPwdualDecision = 2,  // Status, FactorWord or Recheck set instead of a step
  kPwdualStepped = 3,   // a basis change (EnterVar >= 0) or a segment move of the leaving
                        // column alone (EnterVar -2)
};

// Starting segments: a fresh record puts every column with segments on its last usable
// segment when its model upper bound is infinite, else on its first; a record with
// segments to derive applies them (clamped into the usable range). State 1 afterwards.
void pwdual_init_segments(SolverModel* model);
// Every nonbasic column with segments to a valid segment and side: beyond its last
// segment it comes back to the upper end of the last; at the upper end of a non-final
// segment it moves to the lower end of the next. Call with the row copy signed.
void pwdual_fix_segment_status(SolverModel* model);

// After a recomputation of the reduced costs: every nonbasic column whose reduced cost
// is infeasible moves to the breakpoint where it changes sign (a column without segments
// to its other bound); *count := the variables left resting on an infinite bound. With
// strict, a column on an infinite bound leaves it already when d < OptTol. Returns the
// number of moves.
template <class Real>
int pwdual_update_breakpoints(SimplexWork& w, int strict, int* count);

// The ratio test across breakpoints for the leaving row LeaveRow whose signed pivot row
// (count entries) is in PivotRow; to_upper: the leaving variable goes to its upper
// bound. Carries out flips, segment moves and the basis change bookkeeping; result as
// PwdualResult.
template <class Real>
int pwdual_ratio_test(SimplexWork& w, int to_upper, int count, double* work);

// The segment (relative to the column's first, start) that a column with segments reaches
// at the dual step: g = d - cost is its reduced cost without the current slope, so its
// reduced cost on segment k is g + slope[start + k]. Walking from cur towards end it
// returns the first segment whose reduced cost no longer lies on the improving side of
// t * alpha (t the negated dual step): upwards with alpha < 0 the first k with
// g + slope(k) >= t*alpha - eps, with alpha > 0 the first with g + slope(k) <= t*alpha + eps;
// downwards the same tests on the negated reduced cost (alpha < 0) or on g + slope(k)
// (alpha > 0). end when none qualifies.
int pwdual_find_breakpoint(int start, int cur, int end, const double* slope, double t, double alpha, double d,
                           double cost, double eps);

// The cost shift that makes the infeasible reduced cost d (< 0) of column j feasible:
// s = -d * (1 + r), r uniform in [0, 1) from the model's generator, leaves -d * r >= 0.
// With left, d is the reduced cost on the segment left of a column at -1, in its stored
// form at that segment's upper end: the column's reduced cost and cost shift lose s,
// ObjShift += s * Lower. Otherwise a column at -1 gains s in
// both (ObjShift -= s * Lower), one at -2 the same in its stored (negated) form, its cost
// shift losing s (ObjShift += s * Upper). PerturbState becomes 1 for a tiny shift, else at
// least 2. Returns s, 0 when d >= 0.
template <class Real>
double pwdual_cost_shift(SimplexWork& w, int j, int left, double d, double alpha);

// One dual iteration with the ratio test across breakpoints: 0, 12, or the record's
// ErrorCode (10001).
template <class Real>
int pwdual_dual_iteration(SimplexWork& w, double* work);

// The road's dual for models with piecewise-linear terms: runs the dual simplex in the
// work area's number type with the breakpoint hooks on. 0 or an error code; the outcome
// is in Status. Any end other than optimal leaves the record for the primal road to take
// up from its feasible stage.
[[nodiscard]] int pwdual_solve(SolverModel* model, WorkTimer* timer);
