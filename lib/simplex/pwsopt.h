#pragma once
// Piecewise-linear objective terms in the simplex work area. A column with segments is
// an ordinary bounded column whose bounds are, at every moment, the two ends of one
// segment of its function (its current segment) and whose cost is that segment's
// slope; the constants of the current segments' lines add up to one offset.
//
// Segment k of column j (0 <= k < c(j)) runs from L(j,k) to R(j,k): R(j,k) is the right
// end of segment s(j)+k, L(j,0) the column's lower bound in the model data and
// L(j,k) = R(j,k-1). Breakpoint 0 is L(j,0), breakpoint k >= 1 is R(j,k-1).
//
// The bound and cost arrays of the record are the work area's own Lower, Upper and Obj
// (double in both number types): the record writes them in place and never frees them.
#include <cstdint>

struct SimplexWork;
struct SolverModel;
struct WorkTimer;

// State of a PwlObjective.
enum PwlState : std::int32_t {
  kPwlBasicsPending = -2,  // nonbasic columns placed, basic columns follow their values
  kPwlToDerive = -1,       // segments to be derived from a start or a basis
  kPwlFresh = 0,           // column entries unset
  kPwlConsistent = 1,      // bounds, costs and offset match CurSeg
};

// Stage of the piecewise-linear solve road: the dual driver's breakpoint hooks act only
// while the piecewise-linear dual runs.
enum PwlStage : std::int32_t {
  kPwlStagePrimal = 0,  // the composite primal, or no run
  kPwlStageDual = 1,    // the dual across breakpoints
};

struct PwlObjective {
  std::int32_t ErrorCode;      // error left by a breakpoint step that stopped on one
  std::int32_t ShiftSteps;     // consecutive steps that moved segments without a basis change
  std::int32_t BadShiftSteps;  // among those, the steps whose leaving infeasibility did not fall
  std::int32_t PwlCount;       // columns with at least one segment
  double ObjOffset;            // sum of the constants of the current segments
  std::int32_t State;          // PwlState
  std::int32_t EnterBreak;     // breakpoint at which a primal step ends (-2 or less: none)
  double EnterStep;            // distance of a breakpoint move of the entering column
  const int* SegStart;         // s(j), model data
  const int* SegCount;         // c(j), model data
  const double* SegSlope;      // model data
  const double* SegConst;      // model data
  const double* SegEnd;        // right ends, model data
  const double* BaseLower;     // L(j,0): the model data's lower bounds
  const double* BaseUpper;     // the model data's upper bounds (linear columns)
  const double* BaseCost;      // the model data's objective (linear columns)
  double* Lower;               // the work area's Lower
  double* Upper;               // the work area's Upper
  double* Cost;                // the work area's Obj
  std::int32_t* CurSeg;        // owned, n; -1 for a linear column
  std::int32_t* SnapSeg;       // owned, n; CurSeg at the last basis snapshot
  std::int32_t Stage;          // PwlStage of the solve road
};

// A slope at or above this marks a piece on which the function is +infinity: such a
// piece is never a current segment.
inline constexpr double kPwlInfSlope = 1e30;

// Creates the record on the model's work area (which must exist) and fills the
// logical entries. 0 or 10001 (the work area's release frees what was allocated).
[[nodiscard]] int pwsopt_alloc_pwl(SolverModel* model);
// Frees the record's own arrays and the record; clears w->Pwl.
void pwsopt_free(SimplexWork* w);
// Brings bounds and costs in line with State; returns the new State (-1 or 1).
int pwsopt_apply_segments(SolverModel* model);
// Installs a start basis and, with x, chooses segments from the primal (and dual)
// start. 0 or 10001.
[[nodiscard]] int pwsopt_load_start(SolverModel* model, const int* colStatus, const int* rowStatus, const double* x,
                                    const double* y);
// Moves column j from segment k to k+d; returns the new ObjOffset.
double pwsopt_shift_segment(PwlObjective* p, int j, int k, int d);
// Moves column j from its current segment to segment k.
void pwsopt_enter_segment(SimplexWork& w, int j, int k);
// The segment of column j that holds value v (a value on a breakpoint belongs to the
// segment on its left; above every right end: the last segment).
int pwsopt_find_segment(const PwlObjective* p, int j, double v);
// The same, clamped into the pieces with a finite slope.
int pwsopt_find_finite_segment(const PwlObjective* p, int j, double v);
// Puts every basic column with segments on the segment of its basic value (by basis
// position; within the pieces with a finite slope), then State 1.
void pwsopt_resegment_basics(SimplexWork& w, const double* basicValue);
// The same for the listed basis positions only.
void pwsopt_resegment_list(SimplexWork& w, int count, const int* positions, const double* basicValue);
// Pieces of column j with a finite slope, [*first, *last].
void pwsopt_finite_range(const PwlObjective* p, int j, int* first, int* last);
// Value of column j in the work area's (scaled) space from its status.
double pwsopt_column_value(SimplexWork& w, int j);
// CurSeg to SnapSeg (taken with the basis snapshot) and back (with its restore).
void pwsopt_snapshot(SimplexWork& w);
void pwsopt_restore_snapshot(SimplexWork& w);

// A new run on the work area: the record's per-run counters start again.
void pwsopt_begin_run(SimplexWork& w);
