#pragma once
// The primal side of piecewise-linear objectives: the breakpoint ratio test and the
// composite primal simplex.
struct PwlObjective;
struct SolverEnv;
struct SolverModel;
struct WorkTimer;


// Breakpoint of a column with segments where its value lands after a step:
// y = x - w*alpha with tolerance f = (1 + |x| + |w*alpha|) * tau. The breakpoints are
// indices lo..hi (ascending values) of segEnd, the column's right ends from its
// SegStart; index -1 is baseLower (the left end of segment 0). Returns the index of a
// breakpoint within f of y (the first at or above y, else the one below it), -1 when y
// lies within f of baseLower or beyond the range's low end on that side, -2 when no
// breakpoint is within f. *pos (when given) receives the position found before the
// tolerance test: -2 above the range, -3 below it, -1 under baseLower.
int pwprim_find_breakpoint(int lo, int hi, const double* segEnd, int* pos, double w, double x, double alpha,
                           double baseLower, double tau);

// Input of the breakpoint ratio test. The entries (basis position, alpha) of the
// transformed entering column are oriented so that a step t >= 0 moves the basic
// variable at that position by -alpha*t; the entering variable moves by +t (EnterDown 0)
// or -t (EnterDown 1). Bounds are those of the current segments.
struct PwprimRatioIn {
  int Count;                // entries of the column
  const int* Pos;           // basis position of each entry
  const double* Alpha;      // value of each entry
  const double* X;          // actual values of the basic variables by position
  const char* Code;         // their bound codes ('B' 'L' 'X' 'N' 'U' 'A' 'F')
  const int* Header;        // variable at each basis position
  const double* Lower;      // n + m, current segments
  const double* Upper;      // n + m
  int Cols;                 // n
  double InfBound;
  double FeasTol;
  double PivotTol;
  double Weight;            // InfeasWeight M of the composite objective
  int Enter;                // entering variable q
  int EnterDown;            // 1: q decreases
  int EnterSuper;           // 1: q is superbasic at EnterValue
  double EnterValue;        // its value (superbasic value, else the bound it rests on)
  double EnterRedCost;      // composite reduced cost in the direction of motion (< 0 improves)
  double SlopeTol;          // a composite slope above -SlopeTol no longer improves (rounding
                            // leaves a flat ray a hair below zero)
  const PwlObjective* Pwl;  // null: no column has segments
};

// Outcome of the breakpoint ratio test.
struct PwprimRatioOut {
  int Entry;       // index of the leaving entry, -1 none (q moves alone), -2 unlimited step
  double Step;     // b: the exact ratio or distance of the choice
  double Pivot;    // |alpha| of the leaving entry
  int EnterBreak;  // breakpoint where the limiting variable stops: <= -2 an ordinary bound,
                   // -1 its baseLower, k >= 0 the right end of its segment k
  int BoundFlip;   // 1: q crosses its whole bound range (Entry -1, EnterBreak -2)
};

// The ratio test of the composite primal: the step minimises the composite objective
// (true costs plus Weight times the bound violations of the basic variables) along the
// ray, carrying q and basic columns with segments across any number of breakpoints; a
// Harris pass then names the limiting variable, the largest pivot winning among those
// within a small band of the step. A fixed basic variable in the column leaves at once.
// *work grows by the search's operation count. 0 or 10001 (working lists).
[[nodiscard]] int pwprim_ratio_test(SolverEnv* env, const PwprimRatioIn& in, PwprimRatioOut* out, double* work);

// The composite primal simplex for models with piecewise-linear terms: true costs plus
// InfeasWeight times the bound violations of the basic variables, the weight raised to
// 1e20 when no candidate improves while basic variables are infeasible. Nonbasic columns
// are priced on either side of the breakpoint they rest on; the ratio test above carries
// columns across breakpoints. Basic values are kept as actual values during the run and
// handed back measured from finite lower bounds, as the primal leaves them. Degenerate
// stretches perturb the basic values and negative steps shift them onto their bounds,
// both booked as right-hand-side shifts that are removed before an optimum is declared;
// inaccurate multipliers or values tighten the factorization and, when that does not
// mend them, end the run with -1002 (double with automatic precision) or 12. 0, 10001 or
// a callee's code; the outcome is in Status.
[[nodiscard]] int pwprim_primal_simplex(SolverModel* model, WorkTimer* timer);
