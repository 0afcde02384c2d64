// Convexity tests of quadratic matrices on the barrier's supernodal factor in
// quadratic mode, their shift refinements for binary columns, and the separable
// reformulation of an objective with off-diagonal terms.
//
// The factor's shift array is indexed by factor index; the holder maps positions
// (first appearance in the triplet list) and factor indices to model variables.
// Every routine checks the model's status after each factorization: a limit stop
// (status no longer 1) ends it with 0 and no result.
#include "barrier/barqp.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "barrier/barfactor.h"
#include "barrier/barinit.h"
#include "barrier/barlindriver.h"
#include "barrier/barorder.h"
#include "barrier/barsymbolic.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "model/scaling.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// The row numbers are compile-time constants because param_int and param_dbl take them as template
// arguments.
constexpr int kParPSDTol = param_row("PSDTol");
constexpr int kParPresolve = param_row("Presolve");
constexpr int kParQpsdAdjust = param_row("QUOR_PAR_QPSDADJUST");
constexpr int kParOutputFlag = param_row("OutputFlag");

// Shifts up to this are rounding, not a change of the matrix.
constexpr double kNoShift = 1e-10;
// A binary shift count and the dominance slack.
constexpr double kDominanceSlack = 1e-6;
// Shifts summing above this on an all-binary matrix try one uniform shift.
constexpr double kUniformFrom = 1e-4;
// The uniform shift is this multiple of the largest eigenvalue estimate, up to kUniformCap.
constexpr double kUniformMargin = 1.01;
constexpr double kUniformCap = 1e8;
// Power iterations: at most this many, leaving after kPowerMinIter once the change is below kPowerConverged.
constexpr int kPowerMaxIter = 100;
// The loops test for an index above 5, so the earliest exit is at index 6, after seven steps.
constexpr int kPowerMinIter = 5;
constexpr double kPowerConverged = 1e-6;
// Rounds of the binary shift reduction and the smallest worthwhile lowering.
constexpr int kReduceRounds = 5;
constexpr double kReduceNegligible = 1e-8;
// A new diagonal term of the objective is at least this large.
constexpr double kSmallestTerm = 1e-13;
// The constraint test warns about shifts above this.
constexpr double kConstraintWarn = 1e-6;
// Lower bound of the reformulation's new variables.
constexpr double kFreeBelow = -1e100;

const char* const kObjNegDiag =
    "Objective Q not PSD (negative diagonal entry). Set NonConvex parameter to 2 to solve model.";
const char* const kConNegDiag =
    "Constraint Q not PSD (negative diagonal entry). Set NonConvex parameter to 2 to solve model.";
// The single %.1e takes the largest shift as a double; the two messages above have no argument and
// are printed through "%s".
const char* const kObjAdjust =
    "Objective Q not PSD (diagonal adjustment of %.1e would be required). Set NonConvex parameter to 2 to solve "
    "model.";
const char* const kConAdjust =
    "Constraint Q not PSD (diagonal adjustment of %.1e would be required). Set NonConvex parameter to 2 to solve "
    "model.";

// Allocates one element more than asked, zeroed, so a request for zero elements still asks for a
// real block and a null result can be read as out of memory.
template <class T>
T* alloc_array(SolverEnv* env, std::size_t count) {
  return static_cast<T*>(malloc_calloc(env, count + 1, sizeof(T)));
}
// Nulling matters for the holder: barqp_release_factor_workspace frees Cols and Pos early, and
// free_holder passes over the same fields later.
template <class T>
void free_array(SolverEnv* env, T*& p) {
  malloc_free(env, p);
  p = nullptr;
}

// A model without a type array has no binary columns.
bool is_binary(const ModelData* d, int j) { return d->VType && d->VType[j] == 'B'; }

// OutputFlag off for the ordering and the analysis, back on every path.
class QuietScope {
 public:
  // The saved value is written back by the destructor, which also covers the early returns between
  // ordering and analysis.
  explicit QuietScope(SolverEnv* env) : env_(env), saved_(param_int<kParOutputFlag>(env)) {
    param_int<kParOutputFlag>(env) = 0;
  }
  ~QuietScope() { param_int<kParOutputFlag>(env_) = saved_; }
  // A copy would write the saved flag back a second time, possibly after someone else had changed
  // it.
  QuietScope(const QuietScope&) = delete;
  QuietScope& operator=(const QuietScope&) = delete;

 private:
  SolverEnv* env_;
  std::int32_t saved_;
};

// Also frees the pattern arrays that the factor merely points to, so the factor must not be used
// for numeric work afterwards.
void free_holder(SolverEnv* env, BarQHolder* h) {
  if (!h) return;
  free_array(env, h->Cols);
  free_array(env, h->Pos);
  free_array(env, h->FactorCols);
  free_array(env, h->PatStart);
  free_array(env, h->PatIndex);
  free_array(env, h->PatValue);
  free_array(env, h->PatDiag);
  malloc_free(env, h);
}

// Factors H plus the current DiagShift in quadratic mode. The factorization may itself change
// entries of DiagShift, which is how callers learn that the matrix needed more than they asked
// for.
int refactor(SolverModel* model, CholeskyFactor* f, WorkTimer* timer) {
  if (f->n == 0) return 0;
  return barfactor_factor_double(model, f, nullptr, 0, 0, timer);
}

// DiagShift exists only when barqp_factor_q was asked to record shifts; without it every shift
// reads as 0.
double shift_of(const CholeskyFactor* f, int i) { return f->DiagShift ? f->DiagShift[i] : 0.0; }

// The variable at factor index i is binary (the refinements always read the types).
bool binary_at(const ModelData* d, const BarQHolder* h, int i) { return is_binary(d, h->FactorCols[i]); }

// Largest shift of a non-binary column (binary-aware), from 0.
double largest_shift(const ModelData* d, const BarQHolder* h, const CholeskyFactor* f, int binary_aware) {
  // Starting from 0 means an empty matrix, or one with binary columns alone in binary-aware mode,
  // reports no shift.
  double F = 0;
  for (int i = 0; i < f->n; ++i)
    if (!(binary_aware && binary_at(d, h, i))) F = std::max(F, shift_of(f, i));
  return F;
}

bool status_stopped(const SolverModel* model) { return model->Status != kStatusLoaded; }

// H_ii (without shift) at factor index i.
double h_diag(const BarQHolder* h, int i) { return h->PatDiag[i]; }

// y = H x over factor indices (the diagonal and both directions of each entry).
void multiply_h(const BarQHolder* h, const CholeskyFactor* f, const double* x, double* y) {
  const int m = h->Dim;
  for (int i = 0; i < m; ++i) y[i] = h->PatDiag[i] * x[i];
  for (int p = 0; p < m; ++p) {
    const int i = f->Perm[p];
    for (std::int64_t q = h->PatStart[p]; q < h->PatStart[p + 1]; ++q) y[i] += h->PatValue[q] * x[f->Perm[h->PatIndex[q]]];
  }
}

}  // namespace

// Returns 1 when the triplets alone prove the matrix convex, -1 when a diagonal entry below
// -PSDTol rules it out, and 0 when a factorization must decide. With a tolerance of 1e-6, an entry
// of -1e-3 gives -1 and one of -1e-7 gives 0. No triplets give 1.
int barqp_diagonal_precheck(const SolverModel* model, int binary_aware, int k, const int* r, const int* c,
                            const double* v) {
  const ModelData* d = model->Data;
  const double tol = param_dbl<kParPSDTol>(model->Env);
  int result = 1;
  for (int t = 0; t < k; ++t) {
    // Goes on instead of returning, since a later diagonal entry may still be negative enough for
    // -1.
    if (r[t] != c[t]) {
      result = 0;
      continue;
    }
    // A negative square on a binary column is no obstacle, because x*x equals x there and the term
    // can be moved to the linear part.
    if (binary_aware && is_binary(d, r[t])) continue;
    if (v[t] < -tol) return -1;
    if (v[t] < 0) result = 0;
  }
  return result;
}

// Fills v with 2, 1.5, 1.333 and so on and returns its Euclidean norm; for n = 2 that is sqrt(4 +
// 2.25) = 2.5. The vector is not normalised.
double barqp_power_start_vector(int n, double* v) {
  double s = 0;
  for (int i = 0; i < n; ++i) {
    v[i] = 1.0 / (i + 1) + 1.0;
    s += v[i] * v[i];
  }
  return std::sqrt(s);
}

// Builds H from the triplets, orders, analyses and factors it, and hands both objects to the
// caller, who frees them with barqp_free_factor_and_state. A return of 0 with null outputs means a
// limit stopped the work, so callers test the factor as well as the code.
int barqp_factor_q(SolverModel* model, BarQHolder** holder_out, CholeskyFactor** factor_out, int record_shifts,
                   int k, const int* r, const int* c, const double* v, WorkTimer* timer) {
  *holder_out = nullptr;
  *factor_out = nullptr;
  SolverEnv* env = model->Env;
  const int nv = model->Data->NumVars;
  auto* h = static_cast<BarQHolder*>(malloc_calloc(env, 1, sizeof(BarQHolder)));
  if (!h) return QRX_ERROR_OUT_OF_MEMORY;
  // barorder_choose requires a meter, and the holder supplies one.
  meter_init(&h->OrderMeter, 0);
  h->NumVars = nv;
  CholeskyFactor* f = nullptr;
  // Shared exit for errors and limit stops: it releases the partial objects, while the caller's
  // pointers keep the null they received at the start.
  auto fail = [&](int rc) {
    barfactor_free(env, f);
    free_holder(env, h);
    return rc;
  };
  // Column list and position map.
  h->Pos = alloc_array<int>(env, static_cast<std::size_t>(nv));
  h->Cols = alloc_array<int>(env, static_cast<std::size_t>(nv));
  if (!h->Pos || !h->Cols) return fail(QRX_ERROR_OUT_OF_MEMORY);
  std::fill(h->Pos, h->Pos + nv, -1);
  int m = 0;
  // Numbers the columns in order of first appearance, row before column. Triplets (5,2), (2,2),
  // (7,5) give column 5 position 0, column 2 position 1 and column 7 position 2.
  for (int t = 0; t < k; ++t)
    for (int j : {r[t], c[t]})
      if (h->Pos[j] < 0) {
        h->Pos[j] = m;
        h->Cols[m++] = j;
      }
  h->Dim = m;
  // Reset here so that a different value after the ordering or a factorization can be read as a
  // stop in this call.
  model->Status = kStatusLoaded;
  if (int rc = barfactor_create(env, 0, m, &f); rc != 0) return fail(rc);

  // H over positions: both directions of each off-diagonal triplet, in triplet order.
  const auto mm = static_cast<std::size_t>(m);
  h->PatStart = alloc_array<std::int64_t>(env, mm + 1);
  h->PatDiag = alloc_array<double>(env, mm);
  h->FactorCols = alloc_array<int>(env, mm);
  EnvBuffer<double> diag;
  if (!h->PatStart || !h->PatDiag || !h->FactorCols || !diag.alloc_zeroed(env, mm + 1))
    return fail(QRX_ERROR_OUT_OF_MEMORY);
  // Counts go one slot to the right, so the running sum below turns PatStart[p] into the start of
  // row p.
  std::int64_t off = 0;
  for (int t = 0; t < k; ++t) {
    if (r[t] == c[t]) continue;
    ++h->PatStart[h->Pos[r[t]] + 1];
    ++h->PatStart[h->Pos[c[t]] + 1];
    off += 2;
  }
  for (int p = 0; p < m; ++p) h->PatStart[p + 1] += h->PatStart[p];
  h->PatIndex = alloc_array<int>(env, static_cast<std::size_t>(off));
  h->PatValue = alloc_array<double>(env, static_cast<std::size_t>(off));
  EnvBuffer<std::int64_t> fill;
  if (!h->PatIndex || !h->PatValue || !fill.alloc_zeroed(env, mm + 1)) return fail(QRX_ERROR_OUT_OF_MEMORY);
  // The write cursors are a copy, because PatStart itself has to survive for the factor.
  std::copy(h->PatStart, h->PatStart + m, fill.data());
  for (int t = 0; t < k; ++t) {
    const int a = h->Pos[r[t]], b = h->Pos[c[t]];
    if (a == b) {
      // The value is stored, not added, so a column may have at most one diagonal triplet.
      diag[static_cast<std::size_t>(a)] = v[t];
      continue;
    }
    // An off-diagonal triplet is split evenly over both directions. The triplets (0,0,2), (0,1,2),
    // (1,1,2) therefore give H = [[2,1],[1,2]].
    h->PatIndex[fill[static_cast<std::size_t>(a)]] = b;
    h->PatValue[fill[static_cast<std::size_t>(a)]++] = v[t] / 2;
    h->PatIndex[fill[static_cast<std::size_t>(b)]] = a;
    h->PatValue[fill[static_cast<std::size_t>(b)]++] = v[t] / 2;
  }
  // The factor borrows the holder's arrays, so the holder must live as long as the factor is used
  // for factoring.
  f->MatrixMode = kFactorQuadratic;
  f->PatStart = h->PatStart;
  f->PatIndex = h->PatIndex;
  f->PatValue = h->PatValue;
  f->PatDiag = h->PatDiag;
  // An empty matrix yields a valid empty pair rather than nulls, which keeps it distinct from a
  // limit stop.
  if (m == 0) {
    *holder_out = h;
    *factor_out = f;
    return 0;
  }

  {
    QuietScope quiet(env);
    std::int64_t nnz = 0;
    double ops = 0;
    // With no barrier state the ordering works on the factor's own pattern set above. A limit stop
    // also returns 0 here, hence the status test that follows.
    if (int rc = barorder_choose(model, nullptr, f, 0, &nnz, &ops, &h->OrderMeter, timer); rc != 0) return fail(rc);
    if (status_stopped(model)) return fail(0);
    f->InvPerm = alloc_array<int>(env, mm);
    if (!f->InvPerm) return fail(QRX_ERROR_OUT_OF_MEMORY);
    if (int rc = barsymbolic_analyse(env, f, nullptr); rc != 0) return fail(rc);
  }
  // Diagonal values and variable numbers are kept by factor index, so they have to wait until the
  // permutation is known.
  for (int p = 0; p < m; ++p) {
    h->PatDiag[f->Perm[p]] = diag[static_cast<std::size_t>(p)];
    h->FactorCols[f->Perm[p]] = h->Cols[p];
  }
  if (int rc = bar_alloc_factor_tasks(model, nullptr, f, timer); rc != 0) return fail(rc);
  // Without this array no shifts are recorded; the reformulation asks for that, while the
  // convexity tests need it.
  if (record_shifts) {
    f->DiagShift = alloc_array<double>(env, mm);
    if (!f->DiagShift) return fail(QRX_ERROR_OUT_OF_MEMORY);
  }
  if (int rc = barsymbolic_alloc_values(env, f); rc != 0) return fail(rc);
  if (int rc = refactor(model, f, timer); rc != 0) return fail(rc);
  if (status_stopped(model)) return fail(0);
  *holder_out = h;
  *factor_out = f;
  return 0;
}

// Tries shifts that make every row diagonally dominant, which is enough for positive
// semidefiniteness. It applies only if the non-binary rows are dominant already and the binary
// shifts then sum to less than the present ones.
int barqp_try_diagonal_dominance(SolverModel* model, BarQHolder* h, CholeskyFactor* f, WorkTimer* timer) {
  const ModelData* d = model->Data;
  const int m = h->Dim;
  if (m == 0 || !f->DiagShift) return 0;
  EnvBuffer<double> e;
  if (!e.alloc_zeroed(model->Env, static_cast<std::size_t>(m) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  for (int p = 0; p < m; ++p)
    for (std::int64_t q = h->PatStart[p]; q < h->PatStart[p + 1]; ++q) e[static_cast<std::size_t>(f->Perm[p])] += std::fabs(h->PatValue[q]);
  double sum = 0, T = 0;
  for (int p = 0; p < m; ++p) {
    const int i = f->Perm[p];
    sum += f->DiagShift[i];
    // The shift at which the diagonal equals the sum of the absolute off-diagonals. For H =
    // [[1,3],[3,1]] it is 2 in both rows, so T is 4 and the change is made when the current shifts
    // sum above 4.000001. A row with diagonal to spare gives a negative gap.
    const double gap = e[static_cast<std::size_t>(i)] - h_diag(h, i);
    if (binary_at(d, h, i))
      T += gap;
    else if (gap > kNoShift)
      return 0;
  }
  if (!(T < sum - kDominanceSlack)) return 0;
  for (int i = 0; i < m; ++i)
    if (binary_at(d, h, i)) f->DiagShift[i] = e[static_cast<std::size_t>(i)] - h_diag(h, i);
  // The pivots still belong to the old shifts, so the matrix is factored again.
  return refactor(model, f, timer);
}

// Lowers the shifts of binary columns while M, the shifted H, stays positive semidefinite. Inverse
// power iterations estimate per component how far M can drop by a multiple of its diagonal or of
// the identity; the larger total drop is applied and confirmed by refactoring. Each round starts
// from the result of the one before.
int barqp_reduce_binary_shifts(SolverModel* model, BarQHolder* h, CholeskyFactor* f, WorkTimer* timer) {
  const ModelData* d = model->Data;
  SolverEnv* env = model->Env;
  const int m = h->Dim;
  if (!f->DiagShift) return 0;
  bool any = false;
  for (int i = 0; i < m && !any; ++i) any = binary_at(d, h, i);
  if (!any) return 0;
  const auto mm = static_cast<std::size_t>(m) + 1;
  EnvBuffer<int> comp, queue, order_in_comp;
  EnvBuffer<double> x, y, G, S1, S2, start;
  if (!comp.alloc_zeroed(env, mm) || !queue.alloc_zeroed(env, mm) || !order_in_comp.alloc_zeroed(env, mm) ||
      !x.alloc_zeroed(env, mm) || !y.alloc_zeroed(env, mm) || !G.alloc_zeroed(env, mm) || !S1.alloc_zeroed(env, mm) ||
      !S2.alloc_zeroed(env, mm) || !start.alloc_zeroed(env, mm))
    return QRX_ERROR_OUT_OF_MEMORY;
  // Components of the off-diagonal graph over factor indices, numbered by smallest member.
  std::fill(comp.data(), comp.data() + m, -1);
  // Components share no entries, so each can be lowered by its own amount without affecting the
  // others.
  int nc = 0;
  for (int s0 = 0; s0 < m; ++s0) {
    if (comp[static_cast<std::size_t>(s0)] >= 0) continue;
    int head = 0, tail = 0;
    queue[static_cast<std::size_t>(tail++)] = s0;
    comp[static_cast<std::size_t>(s0)] = nc;
    while (head < tail) {
      const int i = queue[static_cast<std::size_t>(head++)];
      // The pattern is stored by position, so the factor index is translated back before its row
      // is read.
      const int p = f->InvPerm[i];
      for (std::int64_t q = h->PatStart[p]; q < h->PatStart[p + 1]; ++q) {
        const int j = f->Perm[h->PatIndex[q]];
        if (comp[static_cast<std::size_t>(j)] < 0) {
          comp[static_cast<std::size_t>(j)] = nc;
          queue[static_cast<std::size_t>(tail++)] = j;
        }
      }
    }
    ++nc;
  }
  const auto nn = static_cast<std::size_t>(nc) + 1;
  EnvBuffer<int> members;
  EnvBuffer<double> A, B, A2, B2, Aprev, Bprev, C, alpha, beta;
  if (!members.alloc_zeroed(env, nn) || !A.alloc_zeroed(env, nn) || !B.alloc_zeroed(env, nn) ||
      !A2.alloc_zeroed(env, nn) || !B2.alloc_zeroed(env, nn) || !Aprev.alloc_zeroed(env, nn) ||
      !Bprev.alloc_zeroed(env, nn) || !C.alloc_zeroed(env, nn) || !alpha.alloc_zeroed(env, nn) ||
      !beta.alloc_zeroed(env, nn))
    return QRX_ERROR_OUT_OF_MEMORY;
  // Each component takes the start vector from its first element, with members counting how far it
  // has got. Its estimates therefore do not depend on which other components exist.
  barqp_power_start_vector(m, start.data());
  for (int i = 0; i < m; ++i) {
    const int cc = comp[static_cast<std::size_t>(i)];
    x[static_cast<std::size_t>(i)] = y[static_cast<std::size_t>(i)] = start[static_cast<std::size_t>(members[static_cast<std::size_t>(cc)]++)];
  }
  auto norms = [&](const double* vec, double* out) {
    std::fill(out, out + nc, 0.0);
    for (int i = 0; i < m; ++i) out[comp[static_cast<std::size_t>(i)]] += vec[i] * vec[i];
    for (int k = 0; k < nc; ++k) out[k] = std::sqrt(out[k]);
  };
  norms(x.data(), A.data());
  norms(y.data(), B.data());
  double* s = f->DiagShift;
  // Puts back the shifts of the round's start, but not the pivots, which stay those of the latest
  // factorization.
  auto restore = [&] { std::copy(S1.data(), S1.data() + m, s); };
  for (int round = 0; round < kReduceRounds; ++round) {
    std::copy(s, s + m, S1.data());
    // A zero inverse pivot leaves the iteration without a usable inverse, so the shifts stay as
    // they are.
    for (int i = 0; i < m; ++i)
      if (f->InvPivots[i] == 0) {
        restore();
        return 0;
      }
    // The diagonal of M including the current shifts; it weights the x iteration and later the
    // proportional lowering.
    for (int i = 0; i < m; ++i) G[static_cast<std::size_t>(i)] = h_diag(h, i) + s[i];
    for (int it = 0; it < kPowerMaxIter; ++it) {
      std::copy(A.data(), A.data() + nc, Aprev.data());
      std::copy(B.data(), B.data() + nc, Bprev.data());
      // x is driven by the diagonal times the inverse of M, y by the inverse alone. The norms A
      // and B thus approach the largest eigenvalues of the two, and 1/A and 1/B are the greatest
      // multiples of the diagonal and of the identity that can be taken away.
      barlindriver_factor_solve(model, f, x.data(), x.data());
      for (int i = 0; i < m; ++i) x[static_cast<std::size_t>(i)] *= G[static_cast<std::size_t>(i)];
      barlindriver_factor_solve(model, f, y.data(), y.data());
      if (timer) timer->work += 0.75 * f->SolveWork;
      norms(x.data(), A2.data());
      norms(y.data(), B2.data());
      // A vanished vector can be neither normalised nor used in the ratios below, so the reduction
      // gives up.
      for (int k = 0; k < nc; ++k)
        if (A2[static_cast<std::size_t>(k)] == 0 || B2[static_cast<std::size_t>(k)] == 0) {
          restore();
          return 0;
        }
      for (int i = 0; i < m; ++i) {
        const int cc = comp[static_cast<std::size_t>(i)];
        x[static_cast<std::size_t>(i)] /= A2[static_cast<std::size_t>(cc)];
        y[static_cast<std::size_t>(i)] /= B2[static_cast<std::size_t>(cc)];
      }
      // The largest relative change over all components decides, so the loop runs until the
      // slowest one has settled.
      double delta = 0;
      for (int k = 0; k < nc; ++k) {
        delta = std::max(delta, std::fabs(A2[static_cast<std::size_t>(k)] / A[static_cast<std::size_t>(k)] - 1));
        delta = std::max(delta, std::fabs(B2[static_cast<std::size_t>(k)] / B[static_cast<std::size_t>(k)] - 1));
      }
      std::copy(A2.data(), A2.data() + nc, A.data());
      std::copy(B2.data(), B2.data() + nc, B.data());
      if (it > kPowerMinIter && delta < kPowerConverged) break;
    }
    std::fill(C.data(), C.data() + nc, 0.0);
    std::fill(members.data(), members.data() + nc, 0);
    for (int i = 0; i < m; ++i) {
      const int cc = comp[static_cast<std::size_t>(i)];
      C[static_cast<std::size_t>(cc)] += std::fabs(G[static_cast<std::size_t>(i)]);
      ++members[static_cast<std::size_t>(cc)];
    }
    // Unsettled norms tend to lie below the true eigenvalue, so the step is cut by 0.1%, 5% or 10%
    // depending on the last relative change. A settled B of 4 gives 1 / 4.004, about 0.2498,
    // instead of 0.25.
    auto factor_of = [](double rho) { return rho < 1e-6 ? 1.001 : rho < 9.999999999999999e-6 ? 1.05 : 1.1; };
    double mu = 0;
    for (int k = 0; k < nc; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      alpha[kk] = beta[kk] = 0;
      // Compares the total drop of both choices. For M = [[2,1],[1,2]], A tends to 2 and B to 1,
      // so the diagonal gives 4/2 = 2 and the identity 2/1 = 2; the tie goes to the identity.
      if (members[kk] / B[kk] < C[kk] / A[kk]) {
        alpha[kk] = 1 / (A[kk] * factor_of(std::fabs(A[kk] / Aprev[kk] - 1)));
        mu = std::max(mu, alpha[kk]);
      } else {
        beta[kk] = 1 / (B[kk] * factor_of(std::fabs(B[kk] / Bprev[kk] - 1)));
        mu = std::max(mu, beta[kk]);
      }
    }
    // When no component can be lowered noticeably, another factorization would not pay.
    if (mu < kReduceNegligible) {
      restore();
      return 0;
    }
    // Non-binary columns keep their shifts. Changing fewer entries than the estimate allows for
    // takes less away from the matrix.
    for (int i = 0; i < m; ++i) {
      if (!binary_at(d, h, i)) continue;
      const auto cc = static_cast<std::size_t>(comp[static_cast<std::size_t>(i)]);
      s[i] -= G[static_cast<std::size_t>(i)] * alpha[cc] + beta[cc];
    }
    // Remembers the shifts as requested, so that the test after the factorization can tell whether
    // they were accepted.
    std::copy(s, s + m, S2.data());
    const int rc = refactor(model, f, timer);
    if (rc != 0 || status_stopped(model)) {
      restore();
      return rc;
    }
    // A shift altered by the factorization shows that the lowering went too far, and the whole
    // round is undone.
    for (int i = 0; i < m; ++i)
      if (std::fabs(s[i] - S2[static_cast<std::size_t>(i)]) > kNoShift) {
        restore();
        return 0;
      }
    // x and y have unit norm in each component at this point, so 1 is the right previous norm for
    // the next round, which continues from the same vectors.
    std::fill(A.data(), A.data() + nc, 1.0);
    std::fill(B.data(), B.data() + nc, 1.0);
  }
  return 0;
}

namespace {

// The refinements of the objective check (Presolve on or QPSDADJUST 1).
int refine_shifts(SolverModel* model, BarQHolder* h, CholeskyFactor* f, WorkTimer* timer) {
  const ModelData* d = model->Data;
  const int m = h->Dim;
  // Dominance goes first because it may replace the shifts altogether; the reduction then starts
  // from the smaller set. A limit stop in either step ends the refinement with 0.
  if (int rc = barqp_try_diagonal_dominance(model, h, f, timer); rc != 0 || status_stopped(model)) return rc;
  if (int rc = barqp_reduce_binary_shifts(model, h, f, timer); rc != 0 || status_stopped(model)) return rc;
  double sum = 0;
  bool all_binary = m > 0;
  for (int i = 0; i < m; ++i) {
    sum += shift_of(f, i);
    all_binary = all_binary && binary_at(d, h, i);
  }
  // A uniform shift touches every column, and only on binary ones can the linear part cancel it
  // exactly.
  if (!(sum > kUniformFrom && all_binary)) return 0;
  // Power iteration on H for its largest eigenvalue.
  SolverEnv* env = model->Env;
  const auto mm = static_cast<std::size_t>(m) + 1;
  EnvBuffer<double> x, y, saved;
  if (!x.alloc_zeroed(env, mm) || !y.alloc_zeroed(env, mm) || !saved.alloc_zeroed(env, mm))
    return QRX_ERROR_OUT_OF_MEMORY;
  double g = barqp_power_start_vector(m, x.data()), gprev = g;
  for (int k = 0; k < kPowerMaxIter; ++k) {
    multiply_h(h, f, x.data(), y.data());
    gprev = g;
    g = std::sqrt(bar_dot(m, y.data(), y.data()));
    // H times x came out as zero, so there is nothing to normalise; the uniform shift is then 0.
    if (g == 0) break;
    for (int i = 0; i < m; ++i) x[static_cast<std::size_t>(i)] = y[static_cast<std::size_t>(i)] / g;
    if (k > kPowerMinIter && std::fabs(g / gprev - 1) < kPowerConverged) break;
  }
  // H plus this multiple of the identity should be positive semidefinite, since g estimates the
  // largest eigenvalue in magnitude. For H = [[0,1],[1,0]] g is 1 and the shift 1.01, a fresh
  // start for the reduction below.
  const double lambda = kUniformMargin * g;
  if (lambda > kUniformCap) return 0;
  std::copy(f->DiagShift, f->DiagShift + m, saved.data());
  std::fill(f->DiagShift, f->DiagShift + m, lambda);
  if (int rc = refactor(model, f, timer); rc != 0 || status_stopped(model)) return rc;
  if (int rc = barqp_reduce_binary_shifts(model, h, f, timer); rc != 0 || status_stopped(model)) return rc;
  double now = 0, before = 0;
  for (int i = 0; i < m; ++i) {
    now += f->DiagShift[i];
    before += saved[static_cast<std::size_t>(i)];
  }
  // The earlier shifts return if their sum is smaller. Only the shifts are put back, which is
  // enough for apply_shifts, as it does not read the pivots.
  if (before < now) std::copy(saved.data(), saved.data() + m, f->DiagShift);
  return 0;
}

// Moves every binary column's diagonal term of a diagonal Q into the linear objective.
void binary_terms_to_linear(ModelData* d) {
  if (!d->VType) return;
  int kept = 0;
  // Compacts the triplets in place; kept does not pass t, so no unread triplet is overwritten.
  for (int t = 0; t < d->NumQNZs; ++t) {
    const int j = d->QRow[t];
    if (d->QRow[t] == d->QCol[t] && is_binary(d, j)) {
      // The objective holds half of each diagonal value times x*x, and x*x equals x here, so a
      // value of 6 becomes 3 in the linear term.
      d->Obj[j] += d->QVal[t] / 2;
      continue;
    }
    d->QRow[kept] = d->QRow[t];
    d->QCol[kept] = d->QCol[t];
    d->QVal[kept++] = d->QVal[t];
  }
  d->NumQNZs = kept;
}

// Applies every shift to the objective: diagonal triplets raised, the rest added as
// new terms, each compensated in the linear part.
int apply_shifts(SolverModel* model, BarQHolder* h, CholeskyFactor* f) {
  ModelData* d = model->Data;
  double* s = f->DiagShift;
  for (int t = 0; t < d->NumQNZs; ++t) {
    if (d->QRow[t] != d->QCol[t]) continue;
    const int j = d->QRow[t];
    // From variable to position to factor index, the numbering of the shifts.
    const int i = f->Perm[h->Pos[j]];
    const double sh = s[i];
    // Cleared so that the second loop finds just the columns without a diagonal triplet.
    s[i] = 0;
    if (sh == 0) continue;
    // Adds sh/2 * (x*x - x), which is zero for x = 0 and x = 1. On a non-binary column it alters
    // the objective slightly, which is why the caller first limits those shifts by PSDTol.
    d->Obj[j] -= sh / 2;
    d->QVal[t] += sh;
  }
  for (int p = 0; p < h->Dim; ++p) {
    double half = s[f->Perm[p]] / 2;
    if (half == 0) continue;
    // A half shift of 3e-14 is raised to 1e-13, and the linear part uses the same raised value so
    // that the two still cancel.
    if (half <= kSmallestTerm) half = kSmallestTerm;
    int j = h->Cols[p];
    d->Obj[j] -= half;
    // Obj is edited in its stored form, while the public call takes coefficients in the user's
    // sense and without the half.
    double term = half * d->ObjSense;
    if (int rc = QRXaddqpterms(reinterpret_cast<QRXmodel*>(model), 1, &j, &j, &term); rc != 0) return rc;
  }
  // The added terms take effect with the update; the row matrix is built again after it.
  if (int rc = QRXupdatemodel(reinterpret_cast<QRXmodel*>(model)); rc != 0) return rc;
  return misc_build_row_matrix(model);
}

int check_objective(SolverModel* model, int binary_aware, double* largest, double* binsum, int* bincount,
                    BarQHolder*& h, CholeskyFactor*& f, int* changed, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const bool report = largest || binsum || bincount;
  // Report mode reads a scaled model through unscaled copies of the values, so the
  // caller's model (and its simplex work) stays as it is; otherwise the data are unscaled.
  if (!report) model_unscale(model, 0);
  // Read after the unscaling above, so the values used below are the current ones.
  ModelData* d = model->Data;
  EnvBuffer<double> values;
  const double* qval = d->QVal;
  if (report && d->ColScale) {
    if (!values.alloc_zeroed(env, static_cast<std::size_t>(d->NumQNZs) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
    const double os = d->ObjScale != 0 ? d->ObjScale : 1.0;
    // Divides out both column scales and the objective scale: a stored 12 with scales 3 and 2 and
    // objective scale 2 is reported as 1. An objective scale of 0 counts as 1.
    for (int t = 0; t < d->NumQNZs; ++t)
      values[static_cast<std::size_t>(t)] = d->QVal[t] / (os * d->ColScale[d->QRow[t]] * d->ColScale[d->QCol[t]]);
    qval = values.data();
  }
  // A caller that brings its own factor skips the precheck and the factorization and continues
  // with the shifts stored in it.
  if (!f) {
    const int pre = barqp_diagonal_precheck(model, binary_aware, d->NumQNZs, d->QRow, d->QCol, qval);
    if (pre == 1) {
      // Report mode never edits the model: its callers include relaxations, where
      // x^2 and x differ.
      if (!report) binary_terms_to_linear(d);
      return 0;
    }
    if (pre == -1) {
      errors_printf(env, QRX_ERROR_Q_NOT_PSD, 1, "%s", kObjNegDiag);
      return QRX_ERROR_Q_NOT_PSD;
    }
    // Shifts are recorded, since everything after this point judges convexity by their size.
    if (int rc = barqp_factor_q(model, &h, &f, 1, d->NumQNZs, d->QRow, d->QCol, qval, timer); rc != 0) return rc;
    if (!f) return 0;
  }
  if (report) {
    double F = 0, sum = 0;
    int count = 0;
    for (int i = 0; i < f->n; ++i) {
      const double sh = shift_of(f, i);
      if (binary_aware && binary_at(d, h, i)) {
        // Binary shifts are summed and counted instead of entering the maximum, as they can be
        // compensated exactly. Shifts up to 1e-10 are not counted.
        if (sh > kNoShift) {
          sum += sh;
          ++count;
        }
      } else {
        F = std::max(F, sh);
      }
    }
    if (largest) *largest = F;
    if (binsum) *binsum = sum;
    if (bincount) *bincount = count;
    // Returns the code without printing; barqp_objective_verdict prints the message from the
    // reported shift.
    return F > param_dbl<kParPSDTol>(env) ? QRX_ERROR_Q_NOT_PSD : 0;
  }
  if (param_int<kParPresolve>(env) != 0 || param_int<kParQpsdAdjust>(env) == 1) {
    if (int rc = refine_shifts(model, h, f, timer); rc != 0 || status_stopped(model)) return rc;
  }
  const double F = largest_shift(d, h, f, binary_aware);
  int N = 0;
  for (int i = 0; i < f->n; ++i) N += binary_at(d, h, i) && std::fabs(shift_of(f, i)) > kNoShift ? 1 : 0;
  // With nothing but rounding-size shifts the objective is left untouched and *changed stays 0.
  if (N == 0 && F <= kNoShift) return 0;
  if (F > param_dbl<kParPSDTol>(env)) {
    errors_printf(env, QRX_ERROR_Q_NOT_PSD, 1, kObjAdjust, F);
    return QRX_ERROR_Q_NOT_PSD;
  }
  if (F > 0) log_printf(env, "Warning: diagonal adjustment of %.1e performed to make Q PSD\n", F);
  if (int rc = apply_shifts(model, h, f); rc != 0) return rc;
  if (changed) *changed = 1;
  return 0;
}

}  // namespace

// Runs in report mode when any of largest, binsum or bincount is given; otherwise it may edit the
// objective. If holder and factor are given, an existing pair is reused and the pair is handed
// back even on an error, so the caller has to free it.
int barqp_check_objective_psd(SolverModel* model, int binary_aware, double* largest, double* binsum,
                              int* bincount, BarQHolder** holder, CholeskyFactor** factor, int* changed,
                              WorkTimer* timer) {
  if (largest) *largest = 0;
  if (binsum) *binsum = 0;
  if (bincount) *bincount = 0;
  if (changed) *changed = 0;
  // Either both objects are taken over or neither, since one is of no use without the other.
  BarQHolder* h = holder && factor && *factor ? *holder : nullptr;
  CholeskyFactor* f = holder && factor && *holder ? *factor : nullptr;
  if (!h || !f) h = nullptr, f = nullptr;
  int rc;
  // Turns an allocation exception into the usual error code, so that the cleanup below still runs.
  try {
    rc = check_objective(model, binary_aware, largest, binsum, bincount, h, f, changed, timer);
  } catch (const std::bad_alloc&) {
    rc = QRX_ERROR_OUT_OF_MEMORY;
  }
  if (holder && factor) {
    *holder = h;
    *factor = f;
  } else {
    barqp_free_factor_and_state(model->Env, h, f);
  }
  return rc;
}

// Factors even a plainly convex diagonal matrix, because the caller wants the factor itself. On a
// shift above PSDTol the error is returned with holder and factor still set, and they remain the
// caller's to free.
int barqp_check_constraint_psd(SolverModel* model, int objective, int k, const int* r, const int* c,
                               const double* v, int* dim, int* zero_pivots, BarQHolder** holder,
                               CholeskyFactor** factor, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  *holder = nullptr;
  *factor = nullptr;
  if (dim) *dim = 0;
  if (zero_pivots) *zero_pivots = 0;
  if (barqp_diagonal_precheck(model, 1, k, r, c, v) == -1) {
    errors_printf(env, QRX_ERROR_Q_NOT_PSD, 1, "%s", objective ? kObjNegDiag : kConNegDiag);
    return QRX_ERROR_Q_NOT_PSD;
  }
  if (int rc = barqp_factor_q(model, holder, factor, 1, k, r, c, v, timer); rc != 0) return rc;
  CholeskyFactor* f = *factor;
  if (!f) return 0;
  int rc = 0;
  double F = 0;
  // Binary columns count here as well: this routine does not compensate their shifts in any linear
  // part.
  for (int i = 0; i < f->n; ++i) F = std::max(F, shift_of(f, i));
  if (F > param_dbl<kParPSDTol>(env)) {
    errors_printf(env, QRX_ERROR_Q_NOT_PSD, 1, objective ? kObjAdjust : kConAdjust, F);
    rc = QRX_ERROR_Q_NOT_PSD;
  } else if (F > kConstraintWarn) {
    log_printf(env, "Warning: diagonal adjustment of %.1e performed to make\n", F);
    log_printf(env, "         quadratic constraint PSD\n");
  }
  if (dim) *dim = f->n;
  // The dimension less the number of zero pivots gives the rank found by the factorization.
  if (zero_pivots) {
    int z = 0;
    for (int i = 0; i < f->n; ++i) z += f->Pivots[i] == 0 ? 1 : 0;
    *zero_pivots = z;
  }
  return rc;
}

// Makes the matrix convex by raising diagonal values in v and recording the matching linear
// corrections in the adj list. *convex is 1 only if that succeeded; a 0 return with *convex at 0
// means not convex or stopped by a limit, with v and the list unchanged.
int barqp_check_matrix_psd(SolverModel* model, int* adj_count, int* adj_cols, double* adj_vals, int k,
                           const int* r, const int* c, double* v, int* marker, int binary_aware, int* convex,
                           WorkTimer* timer) {
  SolverEnv* env = model->Env;
  *convex = 0;
  BarQHolder* h = nullptr;
  CholeskyFactor* f = nullptr;
  // Holds references to the pointers, so it frees whatever they refer to at the return, although
  // it is set up before the factorization fills them.
  struct Release {
    SolverEnv* env;
    BarQHolder*& h;
    CholeskyFactor*& f;
    ~Release() { barqp_free_factor_and_state(env, h, f); }
  } release{env, h, f};
  if (int rc = barqp_factor_q(model, &h, &f, 1, k, r, c, v, timer); rc != 0 || !f) return rc;
  if (int rc = barqp_try_diagonal_dominance(model, h, f, timer); rc != 0 || status_stopped(model)) return rc;
  if (int rc = barqp_reduce_binary_shifts(model, h, f, timer); rc != 0 || status_stopped(model)) return rc;
  const ModelData* d = model->Data;
  const double F = largest_shift(d, h, f, binary_aware);
  if (F > param_dbl<kParPSDTol>(env)) return 0;
  // marker holds the list index plus one, with 0 meaning absent. The array must be all zero on
  // entry for columns outside the list, and the last loop clears it again.
  for (int a = 0; a < *adj_count; ++a) marker[adj_cols[a]] = a + 1;
  if (F > 0) log_printf(env, "Warning: diagonal adjustment of %.1e performed to make Q PSD\n", F);
  for (int t = 0; t < k; ++t) {
    if (r[t] != c[t]) continue;
    const int j = r[t];
    const int i = f->Perm[h->Pos[j]];
    const double sh = f->DiagShift[i];
    // Cleared once taken over, so the same shift cannot be applied again.
    f->DiagShift[i] = 0;
    if (sh == 0) continue;
    if (marker[j] == 0) {
      adj_cols[*adj_count] = j;
      adj_vals[*adj_count] = 0;
      marker[j] = ++*adj_count;
    }
    // The full shift is moved, not half as in the objective, because these values carry no factor
    // of one half. A value of -1 with shift 3 becomes 2 with -3 in the linear part: 2 - 3 = -1 at
    // x = 1.
    adj_vals[marker[j] - 1] -= sh;
    v[t] += sh;
  }
  *convex = 1;
  for (int a = 0; a < *adj_count; ++a) marker[adj_cols[a]] = 0;
  return 0;
}

// Delivers one column of the factor with its row indices turned into model variables. A zero pivot
// contributes nothing to the quadratic form, so its column is reported as empty.
void barqp_factor_column(int j, const BarQHolder* h, const CholeskyFactor* f, int* count, double* pivot,
                         int* rows, double* values) {
  const double dj = f->Pivots[j];
  if (dj == 0) {
    *count = 0;
    *pivot = 0;
    return;
  }
  barfactor_extract_column(f, j, count, rows, values);
  for (int q = 0; q < *count; ++q) rows[q] = h->FactorCols[rows[q]];
  *pivot = dj;
}

// For callers that from now on just read columns: barqp_factor_column needs FactorCols and the
// factor, which both stay. The shift refinements and apply_shifts must not be used afterwards.
void barqp_release_factor_workspace(SolverEnv* env, BarQHolder* h, CholeskyFactor* f) {
  if (h) {
    free_array(env, h->Cols);
    free_array(env, h->Pos);
  }
  if (f) bar_free_factor_tasks(env, f);
}

// The factor goes first, since it points into arrays owned by the holder.
void barqp_free_factor_and_state(SolverEnv* env, BarQHolder* h, CholeskyFactor* f) {
  barfactor_free(env, f);
  free_holder(env, h);
}

// Asking for largest selects report mode, so the model is not edited, and binary columns are
// judged like all others.
int barqp_objective_verdict(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  double largest = 0;
  const int rc =
      barqp_check_objective_psd(model, 0, &largest, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
  // A shift of 0 together with this error means the diagonal precheck failed, and that message has
  // already been printed.
  if (rc == QRX_ERROR_Q_NOT_PSD && largest > 0) errors_printf(env, rc, 1, kObjAdjust, largest);
  if (rc == 0 && largest > 0)
    log_printf(env, "Warning: diagonal adjustment of %.1e performed to make Q PSD\n", largest);
  return rc;
}

namespace {

// The linear copy of the model's data (stored, minimisation form): '>' rows become
// '<' since their data are held negated.
int load_linear_copy(SolverModel* model, SolverModel** out) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  EnvBuffer<char> sense;
  if (!sense.alloc_zeroed(env, static_cast<std::size_t>(m) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  // Only the sense characters are copied and changed; the right-hand sides and coefficients are
  // passed on as stored.
  for (int i = 0; i < m; ++i) sense[static_cast<std::size_t>(i)] = d->Sense[i] == '>' ? '<' : d->Sense[i];
  return model_load_quiet(env, out, 0, 0, d->ModelName ? d->ModelName : "", n, m, 1, d->ObjCon, d->Obj, sense.data(),
                          d->Rhs, d->ColStart, d->ColLen, d->RowIndex, d->ColValue, d->Lb, d->Ub, d->VType, 0, nullptr,
                          nullptr, nullptr, nullptr, nullptr, 0);
}

// Steps 4 to 7 of the reformulation on the copy R.
int add_factor_rows(SolverModel* model, SolverModel* R, const BarQHolder* h, const CholeskyFactor* f) {
  SolverEnv* env = model->Env;
  QRXmodel* q = reinterpret_cast<QRXmodel*>(R);
  const int n = model->Data->NumVars, m = f->n;
  // An upper bound on the new variables needed: columns with a single entry will turn out to need
  // none.
  int r = 0;
  for (int j = 0; j < m; ++j) r += f->Pivots[j] != 0 ? 1 : 0;
  const auto size = static_cast<std::size_t>(m) + 2;
  EnvBuffer<int> rows, qr;
  EnvBuffer<double> vals, qv, lb;
  if (!rows.alloc_zeroed(env, size) || !vals.alloc_zeroed(env, size) || !qr.alloc_zeroed(env, size) ||
      !qv.alloc_zeroed(env, size) || !lb.alloc_zeroed(env, static_cast<std::size_t>(r) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (r > 0) {
    // The new variables stand for linear combinations of the old ones and can be negative, so they
    // need an explicit lower bound far below zero.
    std::fill(lb.data(), lb.data() + r, kFreeBelow);
    if (int rc = QRXaddvars(q, r, 0, nullptr, nullptr, nullptr, nullptr, lb.data(), nullptr, nullptr, nullptr); rc != 0)
      return rc;
    // The rows added below refer to these variables by index, so they must exist first.
    if (int rc = QRXupdatemodel(q); rc != 0) return rc;
  }
  int t = 0, terms = 0;
  // Writes the quadratic form as a sum of squares. For H = [[2,1],[1,2]] the pivots are 2 and 1.5,
  // and half the form equals 1 * (x0 + 0.5 x1)^2 + 0.75 * x1^2: one new variable for the first
  // square, none for the second.
  for (int j = 0; j < m; ++j) {
    int count = 0;
    double pivot = 0;
    barqp_factor_column(j, h, f, &count, &pivot, rows.data(), vals.data());
    if (count == 0) continue;
    // The square is taken directly on the model's own variable, so no row or new variable is used.
    if (count == 1) {
      qr[static_cast<std::size_t>(terms)] = rows[0];
      qv[static_cast<std::size_t>(terms++)] = pivot / 2;
      continue;
    }
    // The row states that the column's combination minus the new variable is 0.
    rows[static_cast<std::size_t>(count)] = n + t;
    vals[static_cast<std::size_t>(count)] = -1.0;
    if (int rc = QRXaddconstr(q, count + 1, rows.data(), vals.data(), '=', 0.0, nullptr); rc != 0) return rc;
    qr[static_cast<std::size_t>(terms)] = n + t;
    qv[static_cast<std::size_t>(terms++)] = pivot / 2;
    ++t;
  }
  if (terms > 0)
    if (int rc = QRXaddqpterms(q, terms, qr.data(), qr.data(), qv.data()); rc != 0) return rc;
  // New variables are used from the front, so the surplus is at the end. With r = 5 and two
  // single-entry columns, t is 3 and variables n + 3 and n + 4 are deleted.
  if (t < r) {
    for (int k = t; k < r; ++k) rows[static_cast<std::size_t>(k - t)] = n + k;
    if (int rc = QRXdelvars(q, r - t, rows.data()); rc != 0) return rc;
  }
  if (int rc = QRXupdatemodel(q); rc != 0) return rc;
  // Set last, after the quadratic terms have gone in, because they were passed in minimisation
  // form.
  R->Data->ObjSense = model->Data->ObjSense;
  return 0;
}

}  // namespace

// Stores in model->Reformulated a copy whose quadratic objective has only squares. A limit stop
// during the factorization returns 0 and leaves any earlier reformulation in place; a later
// failure removes it.
int barqp_reformulate_objective(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  // The factor and the linear copy both read the stored data, so both have to see it unscaled.
  model_unscale(model, 0);
  const ModelData* d = model->Data;
  BarQHolder* h = nullptr;
  CholeskyFactor* f = nullptr;
  // No shifts are recorded here, as the factor is used purely for its columns and pivots.
  int rc = barqp_factor_q(model, &h, &f, 0, d->NumQNZs, d->QRow, d->QCol, d->QVal, timer);
  if (rc != 0 || !f) return rc;
  SolverModel* R = nullptr;
  rc = load_linear_copy(model, &R);
  if (rc == 0) rc = add_factor_rows(model, R, h, f);
  barqp_free_factor_and_state(env, h, f);
  model_free(&model->Reformulated);
  if (rc != 0) {
    model_free(&R);
    return rc;
  }
  model->Reformulated = R;
  return 0;
}

// Carries the result of the solved copy back to the original model. It relies on the copy having
// the original variables and rows first, with the added ones behind them.
int barqp_map_reformulated_solution(SolverModel* model) {
  SolverEnv* env = model->Env;
  SolverModel* R = model->Reformulated;
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  if (!model->Barrier) {
    model->Barrier = static_cast<BarrierResult*>(malloc_calloc(env, 1, sizeof(BarrierResult)));
    if (!model->Barrier) return QRX_ERROR_OUT_OF_MEMORY;
    model_clear_barrier_result(env, model->Barrier);
  }
  BarrierResult* out = model->Barrier;
  const BarrierResult* in = R->Barrier;
  model->Status = R->Status;
  out->Status = in->Status;
  out->ObjPrimal = in->ObjPrimal;
  out->ObjDual = in->ObjDual;
  out->ResPrimal = in->ResPrimal;
  out->ResDual = in->ResDual;
  out->Iterations = in->Iterations;
  out->Threads = in->Threads;
  out->BetterBound = in->BetterBound;
  // Without a solution only the scalars are carried over, and vectors from an earlier result are
  // not touched.
  if (!in->X) return 0;
  // The vectors are allocated anew for the original sizes n and m, not for the larger sizes of the
  // copy.
  for (double** v : {&out->X, &out->RC}) {
    malloc_free(env, *v);
    *v = alloc_array<double>(env, static_cast<std::size_t>(n));
    if (!*v) return QRX_ERROR_OUT_OF_MEMORY;
  }
  for (double** v : {&out->Slack, &out->Pi}) {
    malloc_free(env, *v);
    *v = alloc_array<double>(env, static_cast<std::size_t>(m));
    if (!*v) return QRX_ERROR_OUT_OF_MEMORY;
  }
  // The copy's own scaling and negated columns undone; its rows are all '<' or '='.
  utility_solution_to_user(R, in->X, in->Slack, in->RC, in->Pi);
  // Both conversions change the copy's vectors in place, so they must run before the copying and
  // just once for each solve.
  utility_flip_signs_by_sense(R->Data, in->X, nullptr, in->RC, nullptr);
  // Taking the first n and m entries drops the values of the added variables and rows.
  std::copy(in->X, in->X + n, out->X);
  std::copy(in->RC, in->RC + n, out->RC);
  std::copy(in->Slack, in->Slack + m, out->Slack);
  std::copy(in->Pi, in->Pi + m, out->Pi);
  return 0;
}
