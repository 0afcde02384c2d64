// Augmented-system factorization: the neighbour collection of the symbolic analysis
// for explicit patterns, the KKT factor's life cycle (create, analyse, numeric, solve,
// statistics, free) and the barrier's augmented matrix.
//
// The caller's matrix is attached to the factor for one operation and detached
// after it; the diagonal is copied into factor order for the numeric phase.
#include "barrier/barkkt.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "barrier/barfactor.h"
#include "barrier/barlindriver.h"
#include "barrier/barorder.h"
#include "barrier/barstate.h"
#include "barrier/barsymbolic.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"

namespace {

// Factors symmetric indefinite systems and solves with the result, either for a matrix the caller
// supplies or for the barrier's system of columns, slacks and rows. Analysis comes first and fixes
// the order and the storage, a numeric phase then fills them for one set of values, and solves
// read what that phase left. The barrier path rebuilds its matrix from the current Theta on each
// call but keeps one factor in KktFactor, so later calls skip the analysis. Perm takes a caller
// index to its factor position and InvPerm goes back; vectors pass through Perm on the way in and
// out.
constexpr int kParBarKkt = param_row("QUOR_PAR_BARKKT");
// QUOR_PAR_BARKKT value that asks for a fill-reducing order.
constexpr int kKktOrdered = 2;

// The caller's matrix on the factor for one operation; detached on every path.
class Attach {
 public:
  // The factor only borrows these arrays. The casts are there because its pattern fields are not
  // const.
  Attach(CholeskyFactor* f, const std::int64_t* starts, const int* indices, const double* values,
         const double* diag_factor_order)
      : f_(f) {
    f_->PatStart = const_cast<std::int64_t*>(starts);
    f_->PatIndex = const_cast<int*>(indices);
    f_->PatValue = const_cast<double*>(values);
    f_->PatDiag = const_cast<double*>(diag_factor_order);
  }
  // The arrays may end with the operation, as the local buffers of barkkt_factor do, so pointers
  // left in the factor would dangle.
  ~Attach() {
    f_->PatStart = nullptr;
    f_->PatIndex = nullptr;
    f_->PatValue = nullptr;
    f_->PatDiag = nullptr;
  }
  // A copy would clear the same fields when it is destroyed, while the first object still needs
  // them.
  Attach(const Attach&) = delete;
  Attach& operator=(const Attach&) = delete;

 private:
  CholeskyFactor* f_;
};

}  // namespace

void barkkt_collect_neighbours(const CholeskyFactor* factor, int node, const int* perm,
                               const int* inv_perm, int* marks, int* list, int* count) {
  // The node number itself is the stamp, so marks needs no clearing between nodes. Entries left by
  // an earlier node differ from this one and count as unmarked.
  marks[node] = node;
  const int col = inv_perm[node];
  int c = *count;
  for (std::int64_t q = factor->PatStart[col]; q < factor->PatStart[col + 1]; ++q) {
    const int x = perm[factor->PatIndex[q]];
    // The mark also drops repeats. In natural order, a column 1 with rows 0, 2, 3, 3 adds 2 and 3
    // once each and skips 0.
    if (x > node && marks[x] != node) {
      marks[x] = node;
      list[c++] = x;
    }
  }
  *count = c;
}

int barkkt_create(SolverEnv* env, int n, CholeskyFactor** out) {
  // Must return before the mode is set, because *out is NULL after a failure.
  if (int rc = barfactor_create(env, 1, n, out); rc != 0) return rc;
  (*out)->MatrixMode = kFactorKkt;
  return 0;
}

void barkkt_free(CholeskyFactor* factor, SolverEnv* env) { barfactor_free(env, factor); }

int barkkt_analyse(CholeskyFactor* f, SolverModel* model, int n, const std::int64_t* starts, const int* indices,
                   const double* diagonal, const double* values, WorkTimer* timer) {
  const int ordered = param_int<kParBarKkt>(model->Env) == kKktOrdered ? 1 : 0;
  return barkkt_analyse_ordered(f, model, n, starts, indices, diagonal, values, ordered, timer);
}

int barkkt_analyse_ordered(CholeskyFactor* f, SolverModel* model, int n, const std::int64_t* starts,
                           const int* indices, const double* diagonal, const double* values, int ordered,
                           WorkTimer* timer) {
  SolverEnv* env = model->Env;
  (void)diagonal;
  // Analysis needs no diagonal, so none is attached; the numeric phase supplies it in factor
  // order.
  Attach attach(f, starts, indices, values, nullptr);
  WorkMeter meter;
  meter_init(&meter, 1);
  // Reset first, so that a status other than loaded in the checks below means a stop during this
  // analysis.
  model->Status = kStatusLoaded;
  // An empty system gets no permutation; barkkt_numeric and barkkt_solve return just as early for
  // it.
  if (n <= 0) return 0;
  if (ordered) {
    std::int64_t nnz = 0;
    double ops = 0;
    if (int rc = barorder_choose(model, nullptr, f, 0, &nnz, &ops, &meter, timer); rc != 0) return rc;
    // A stop returns 0 as success does, so callers have to look at the status before using the
    // factor.
    if (model->Status != kStatusLoaded) return 0;
  } else {
    // Frees the order of an earlier analysis. The field takes the new pointer at once, so a failed
    // allocation leaves NULL there and not a freed address.
    malloc_free(env, f->Perm);
    f->Perm = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(n)));
    if (!f->Perm) return QRX_ERROR_OUT_OF_MEMORY;
    for (int i = 0; i < n; ++i) f->Perm[i] = i;
  }
  malloc_free(env, f->InvPerm);
  f->InvPerm = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(n)));
  if (!f->InvPerm) return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = barsymbolic_analyse(env, f, nullptr); rc != 0) return rc;
  // Filled after the symbolic analysis, so that it inverts Perm as that step leaves it.
  for (int i = 0; i < n; ++i) f->InvPerm[f->Perm[i]] = i;
  if (model->Status != kStatusLoaded) return 0;
  if (int rc = bar_alloc_factor_tasks(model, nullptr, f, timer); rc != 0) return rc;
  return barsymbolic_alloc_values(env, f);
}

int barkkt_numeric(CholeskyFactor* f, SolverModel* model, const std::int64_t* starts, const int* indices,
                   const double* diagonal, const double* values, WorkTimer* timer) {
  const int n = f->n;
  if (n <= 0) return 0;
  // Declared before the attachment, so it is destroyed after it and the factor lets go of the
  // buffer before the memory is released.
  EnvBuffer<double> diag;
  if (!diag.alloc_zeroed(model->Env, static_cast<std::size_t>(n))) return QRX_ERROR_OUT_OF_MEMORY;
  // With Perm = {2, 0, 1}, the diagonal {5, 6, 7} becomes {6, 7, 5}.
  for (int i = 0; i < n; ++i) diag[static_cast<std::size_t>(f->Perm[i])] = diagonal[i];
  Attach attach(f, starts, indices, values, diag.data());
  return barfactor_factor_dispatch(model, f, nullptr, 0, 0, timer);
}

int barkkt_factor_matrix(CholeskyFactor** handle, SolverModel* model, int n, const std::int64_t* starts,
                         const int* indices, const double* diagonal, const double* values, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  // An existing handle is taken as analysed for this n and pattern without comparison, so the
  // caller must keep both fixed while the handle lives; only the values and the diagonal may
  // change.
  const bool fresh = *handle == nullptr;
  if (fresh) {
    if (int rc = barkkt_create(env, n, handle); rc != 0) return rc;
    if (int rc = barkkt_analyse(*handle, model, n, starts, indices, diagonal, values, timer); rc != 0) return rc;
    if (model->Status != kStatusLoaded) return 0;
  }
  CholeskyFactor* f = *handle;
  const double t0 = malloc_wallclock();
  const int rc = barkkt_numeric(f, model, starts, indices, diagonal, values, timer);
  const double seconds = malloc_wallclock() - t0;
  // The lower bound on the time avoids a division by zero when the clock shows no progress. For
  // example, 2e9 operations in 0.5 s are logged as 4 Gflops.
  if (fresh && rc == 0 && model->Status == kStatusLoaded)
    log_printf(env, "KKT: NZ %g, factor ops %g, time %.2fs, %.2f Gflops\n", static_cast<double>(f->FactorNz),
               f->FactorOps, seconds, f->FactorOps * 1e-9 / std::max(seconds, 1e-9));
  return rc;
}

int barkkt_solve(CholeskyFactor* f, SolverModel* model, const double* b, double* x, WorkTimer*) {
  const int n = f->n;
  if (n <= 0) return 0;
  // Working in a separate vector lets b and x be the same array and leaves x untouched when the
  // allocation fails.
  EnvBuffer<double> v;
  if (!v.alloc_zeroed(model->Env, static_cast<std::size_t>(n))) return QRX_ERROR_OUT_OF_MEMORY;
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(f->Perm[i])] = b[i];
  barlindriver_factor_solve(model, f, v.data(), v.data());
  for (int j = 0; j < n; ++j) x[j] = v[static_cast<std::size_t>(f->Perm[j])];
  return 0;
}

void barkkt_statistics(const CholeskyFactor* f, double* nonzeros, double* operations, int* positive, int* negative,
                       int* zero, int* regularised) {
  if (nonzeros) *nonzeros = static_cast<double>(f->FactorNz);
  if (operations) *operations = f->FactorOps;
  if (positive) *positive = f->Positive;
  if (negative) *negative = f->Negative;
  if (zero) *zero = f->Zero;
  if (regularised) *regularised = f->ReplacedPivots;
}

namespace {

// The diagonal entry of a column or slack with scaling theta: -1 / theta, and for a
// zero scaling (the variable does not move) a pivot large enough to pin it at zero.
constexpr double kPinned = 1e100;
// Theta 0.25 gives -4. A negative or NaN theta also fails the comparison and is pinned.
double primal_diagonal(double theta) { return theta > 0 ? -1.0 / theta : -kPinned; }

}  // namespace

int barkkt_factor(SolverModel* model, BarrierState* s, CholeskyFactor* factor, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  // With c = 3 and m = 2, n is 7: columns at 0 to 2, slacks at 3 and 4, rows at 5 and 6.
  const int c = s->NumCols, m = s->NumRows, n = c + 2 * m;
  const auto nn = static_cast<std::size_t>(n);
  std::int64_t nz = 0;
  for (int j = 0; j < c; ++j) nz += d->ColLen[j];
  // Both triangles are stored, so each matrix entry and each slack coupling counts twice: 4
  // entries and 2 rows need 12 places. The size comes from the column lengths, so the row-wise
  // copy must hold the same entries or the row loop would overrun the buffers.
  const auto total = static_cast<std::size_t>(2 * (nz + m));
  EnvBuffer<std::int64_t> start;
  EnvBuffer<int> index;
  EnvBuffer<double> value, diag;
  if (!start.alloc_zeroed(env, nn + 1) || !index.alloc_zeroed(env, total + 1) || !value.alloc_zeroed(env, total + 1) ||
      !diag.alloc_zeroed(env, nn + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  std::int64_t q = 0;
  auto put = [&](int row, double v) {
    index[static_cast<std::size_t>(q)] = row;
    value[static_cast<std::size_t>(q++)] = v;
  };
  for (int j = 0; j < c; ++j) {
    start[static_cast<std::size_t>(j)] = q;
    diag[static_cast<std::size_t>(j)] = primal_diagonal(s->Theta[j]);
    for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e) put(c + m + d->RowIndex[e], d->ColValue[e]);
  }
  for (int i = 0; i < m; ++i) {
    start[static_cast<std::size_t>(c + i)] = q;
    diag[static_cast<std::size_t>(c + i)] = primal_diagonal(s->Theta[c + i]);
    // An '=' row stores an explicit zero instead of leaving the entry out, which keeps the pattern
    // and the count above independent of the senses.
    put(c + m + i, d->Sense[i] == '=' ? 0.0 : 1.0);
  }
  // The diagonal of these rows is not written; it keeps the zero from the allocation, as the lower
  // right block is zero.
  for (int i = 0; i < m; ++i) {
    start[static_cast<std::size_t>(c + m + i)] = q;
    for (std::int64_t e = d->RowStart[i]; e < d->RowEnd[i]; ++e) put(d->RowColIndex[e], d->RowValue[e]);
    put(c + i, d->Sense[i] == '=' ? 0.0 : 1.0);
  }
  // Closes the last column, whose end is read from the next start.
  start[nn] = q;
  return barkkt_factor_matrix(&factor->KktFactor, model, n, start.data(), index.data(), diag.data(), value.data(),
                              timer);
}

// Needs a prior barkkt_factor, since KktFactor is used without a check. NumNormalRows must equal
// the row count of that system, because it decides where the vector splits: n = 7 with 2 rows
// gives a first part of 5.
int barkkt_solve_split(SolverModel* model, CholeskyFactor* factor, double* first, double* second,
                       const double* rhs_first, const double* rhs_second, WorkTimer* timer) {
  CholeskyFactor* k = factor->KktFactor;
  const int m = factor->NumNormalRows, lead = k->n - m;
  EnvBuffer<double> v;
  if (!v.alloc_zeroed(model->Env, static_cast<std::size_t>(k->n) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  std::copy(rhs_first, rhs_first + lead, v.data());
  std::copy(rhs_second, rhs_second + m, v.data() + lead);
  if (int rc = barkkt_solve(k, model, v.data(), v.data(), timer); rc != 0) return rc;
  // Work is charged here because barkkt_solve ignores its timer.
  if (timer) timer->work += 0.75 * k->SolveWork;
  std::copy(v.data(), v.data() + lead, first);
  std::copy(v.data() + lead, v.data() + lead + m, second);
  return 0;
}

namespace {

// Refinement steps of a barrier solve on the augmented system: the regularised pivots
// of the indefinite factor leave an error that one or two corrections remove.
constexpr int kRefineSteps = 2;

// res = rhs - K (x, y) for the barrier's augmented matrix.
void augmented_residual(const ModelData* d, const BarrierState* s, const double* x, const double* y,
                        const double* r_x, const double* r_y, double* res_x, double* res_y) {
  const int c = s->NumCols, m = s->NumRows;
  for (int j = 0; j < c; ++j) {
    // Uses the same diagonal rule as the assembly, so Theta must not change between the
    // factorization and the refinement, or the residual would belong to another matrix.
    double v = primal_diagonal(s->Theta[j]) * x[j];
    for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e) v += d->ColValue[e] * y[d->RowIndex[e]];
    res_x[j] = r_x[j] - v;
  }
  for (int i = 0; i < m; ++i) {
    const double slack = d->Sense[i] == '=' ? 0.0 : 1.0;
    res_x[c + i] = r_x[c + i] - (primal_diagonal(s->Theta[c + i]) * x[c + i] + slack * y[i]);
    double v = slack * x[c + i];
    for (std::int64_t e = d->RowStart[i]; e < d->RowEnd[i]; ++e) v += d->RowValue[e] * x[d->RowColIndex[e]];
    res_y[i] = r_y[i] - v;
  }
}

}  // namespace

// r_x and r_y are read again after x and y have been written, so they must not share storage with
// them.
int barkkt_solve_refined(SolverModel* model, BarrierState* s, CholeskyFactor* factor, double* x, double* y,
                         const double* r_x, const double* r_y, WorkTimer* timer) {
  if (int rc = barkkt_solve_split(model, factor, x, y, r_x, r_y, timer); rc != 0) return rc;
  const int c = s->NumCols, m = s->NumRows;
  const auto lead = static_cast<std::size_t>(c + m);
  EnvBuffer<double> res_x, res_y, dx, dy;
  if (!res_x.alloc_zeroed(model->Env, lead + 1) || !res_y.alloc_zeroed(model->Env, static_cast<std::size_t>(m) + 1) ||
      !dx.alloc_zeroed(model->Env, lead + 1) || !dy.alloc_zeroed(model->Env, static_cast<std::size_t>(m) + 1))
    return 0;  // the unrefined solve stands
  for (int step = 0; step < kRefineSteps; ++step) {
    augmented_residual(model->Data, s, x, y, r_x, r_y, res_x.data(), res_y.data());
    // A failed correction solve leaves dx and dy unapplied. The last complete x and y stay in
    // place and count as a success.
    if (int rc = barkkt_solve_split(model, factor, dx.data(), dy.data(), res_x.data(), res_y.data(), timer); rc != 0)
      return 0;
    for (std::size_t k = 0; k < lead; ++k) x[k] += dx[k];
    for (int i = 0; i < m; ++i) y[i] += dy[static_cast<std::size_t>(i)];
  }
  return 0;
}
