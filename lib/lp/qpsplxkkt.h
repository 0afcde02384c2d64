#pragma once
// The quadratic simplex on the model's optimality (KKT) system, for qpsplx.cpp and its
// tests. For min c'x + 1/2 x'Sx over a x + s = b (s the row logicals in their sense's
// bounds) and the column bounds, the system has N = n + m rows and 2N variables:
//
//   optimality row j:  -(S x)_j - (A'w)_j + d_j = c_j      (w = -y, y the row duals)
//   constraint row i:   a_i x + s_i = b_i
//
// Variables pair up: (x_j, d_j) and (s_i, w_i), a primal-type member with bounds and a
// dual-type member whose sign follows its partner's place: partner at its lower bound:
// >= 0; at its upper bound: <= 0; strictly inside or free: 0; fixed: any sign. A basis
// of N variables is complementary when each pair has exactly one basic member.
#include <cstdint>

#include "runtime/malloc.h"

struct SolverModel;
struct SolverEnv;
struct WorkTimer;
struct QpSolution;

// The model in the caller's units, minimisation form, rows as A x + s = b; lo/up over
// the n columns and the m logicals ('<': [0, inf], '>': [-inf, 0], '=': [0, 0]).
struct QpData {
  int n = 0, m = 0;
  double sense = 1.0, objcon = 0.0, inf = 1e30;
  EnvVector<double> c, lo, up, b;  // lo/up over n + m
  EnvVector<char> rsense;
  EnvVector<std::int64_t> beg;  // n + 1
  EnvVector<int> ind;
  EnvVector<double> val;
  EnvVector<std::int64_t> hbeg;  // symmetric S, column-wise over x, n + 1
  EnvVector<int> hind;
  EnvVector<double> hval;
  explicit QpData(SolverEnv* env)
      : c(EnvAllocator<double>(env)), lo(EnvAllocator<double>(env)), up(EnvAllocator<double>(env)),
        b(EnvAllocator<double>(env)), rsense(EnvAllocator<char>(env)), beg(EnvAllocator<std::int64_t>(env)),
        ind(EnvAllocator<int>(env)), val(EnvAllocator<double>(env)), hbeg(EnvAllocator<std::int64_t>(env)),
        hind(EnvAllocator<int>(env)), hval(EnvAllocator<double>(env)) {}
  bool finite_lo(int k) const { return lo[static_cast<std::size_t>(k)] > -inf; }
  bool finite_up(int k) const { return up[static_cast<std::size_t>(k)] < inf; }
};

// Reads the model data (which earlier solves may have scaled or negated) in user units.
void qpsplx_read_data(SolverModel* model, QpData& q);

// Starting statuses without a basis, in the attribute codes over n + m (columns: 0
// basic at its unconstrained minimiser, -1 / -2 at a bound, -3 free at 0; every row
// logical basic). A column whose only quadratic entry lies off the diagonal logs the
// PSD warning and counts as having no diagonal term. *infeasible is set when a column's
// bounds cross by more than feastol (no statuses are then written). 0 or 10001.
[[nodiscard]] int qpsplx_crash(SolverEnv* env, const QpData& q, double feastol, int* stat, bool* infeasible);

// Whether a progress line is due after `iters` iterations, the last line's mark `last`
// and the clock: interval > 0 (QUOR_PAR_SDISPINTERVAL): every `interval` iterations;
// 0: right after a refactorization once 100 iterations went by and the clock passed
// `displaySeconds` since the last line's time.
bool qpsplx_log_due(double iters, double last, double interval, bool refactored, double now, double lastTime,
                    double displaySeconds);

// Run settings of the KKT simplex; the clock is injected for the progress log.
struct QpRunControl {
  double IterLimit = 1e100;
  double PriorIters = 0;       // iterations spent before this run (the start's LP)
  double FeasTol = 1e-6;
  double OptTol = 1e-6;
  double Cutoff = 1e100;       // in minimisation form
  double LogInterval = 0;      // QUOR_PAR_SDISPINTERVAL
  double DisplaySeconds = 5;   // DisplayInterval
  int Side = 1;                // 0 primal, 1 dual: breaks the tie of a start infeasible both ways
  int AllowQuadSwitch = 0;     // a numeric end in double asks for 128 bits (-1002) instead
  double InjectQuadSwitchAt = -1;  // tests: ask for 128 bits at this iteration (double only)
  // Factor of the KKT basis: the simplex layer's sparse LU with its updates, or (tests
  // and tiny systems) a dense LU with product-form updates.
  bool DenseFactor = false;
  double MarkowitzTol = 0.0078125;  // MarkowitzTol; the run uses its square root
  double ZeroTol = 1e-13;           // QUOR_PAR_ZERO: drop tolerance of the factor
  int LuInterval = 0;               // QUOR_PAR_LUINTERVAL; 0: from the size of the system
  double (*Clock)(void* ctx) = nullptr;  // seconds; null: the log shows no time
  void* ClockCtx = nullptr;
  WorkTimer* Timer = nullptr;  // work counter and limits
  int LogLevel = 0;            // OutputFlag
};

// What a run ends with.
struct QpRunResult {
  int Status = 0;        // 2, 3, 5, 6, 7, 9, 11, 12, 16, or kQpsplxSwitchToQuad
  double Iters = 0;      // iterations of this run
  int HeaderPrinted = 0;
  int ModeSwitches = 0;
  int Switched = 0;      // the run went on in 128 bits after a -1002
  int Refactors = 0;     // factorizations of the basis, the first one included
  int Perturbations = 0;
  int Cycles = 0;        // repeats of a periodic pivot pattern the history caught
};

// Internal status: repeat the run in 128-bit arithmetic.
inline constexpr int kQpsplxSwitchToQuad = -1002;

// Runs the KKT simplex from the statuses stat (attribute codes over n + m; -3 columns
// at x0's value, or 0 without x0) and writes the result in the caller's units and signs
// into out (X, RC, Slack, Pi, VBasis, CBasis, ObjVal) for any status with a point.
// *singular is set (and nothing run) when the statuses do not give a nonsingular basis.
// 0 or 10001.
template <class Real>
[[nodiscard]] int qpsplx_run_kkt(SolverEnv* env, const QpData& q, const int* stat, const double* x0,
                                 const QpRunControl& ctl, QpSolution* out, QpRunResult* res, bool* singular);

// Runs from the statuses in the number type Quad asks for (1: 128 bits; -1: double, and
// once more from the same statuses in 128 bits when the double run asks for it, with
// the line "Warning: switch to quad precision"; 0: double only). res->Iters counts both
// runs; res->Switched tells whether the switch happened. 0 or 10001.
[[nodiscard]] int qpsplx_solve_statuses(SolverEnv* env, const QpData& q, const int* stat, const double* x0,
                                        const QpRunControl& ctl, int quad, QpSolution* out, QpRunResult* res,
                                        bool* singular);
