// The barrier's constraint matrix as the sparse factor reads it, and the factor
// operations of the iterations. The factor works in its own order (rows permuted
// by the ordering and the supernode renumbering); the iterations keep the model's
// order, so every solve permutes its row parts in and out.
#include "barrier/barnormal.h"

#include <algorithm>
#include <new>

#include "barrier/barblockinit.h"
#include "barrier/barfactor.h"
#include "barrier/barkkt.h"
#include "barrier/barlinsolve.h"
#include "barrier/barrefine.h"
#include "barrier/barstate.h"
#include "barrier/barsymbolic.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"

// Storage behind the factor's matrix view, which lives from bar_setup_factor until
// bar_free_normal_system. Node numbers of the factor run over n = rows + dense columns, so yp has
// n entries while ryp has just the rows. The vectors xp, rxp, w and theta hold the columns first
// and the slacks after them, one slack per factor row.
struct BarNormalSystem {
  int rows = 0, cols = 0, n = 0;
  EnvBuffer<int> row_at;    // by model row: its factor row
  EnvBuffer<int> dense_at;  // by state dense index: the view's dense index
  // Row i of the row-wise copy occupies row_start[i] up to, not including, row_end[i].
  EnvBuffer<std::int64_t> col_start, row_start, row_end, row_pos;
  EnvBuffer<int> col_len, row_index, row_col, dense_index, dense_column;
  EnvBuffer<double> col_value, row_value, theta;
  EnvBuffer<char> sense;
  // Factor-order vectors of the solves: x and r_x (cols + rows), y (n), r_y (rows), work.
  EnvBuffer<double> xp, rxp, yp, ryp, w;
  // Holds raw pointers into the buffers above, so it must be refilled whenever build_view
  // allocates them again.
  NormalMatrix view{};
};

namespace {

constexpr int kParBarKkt = param_row("QUOR_PAR_BARKKT");


// Small factors run on one thread: below these the threads cost more than they gain.
constexpr double kOneThreadOps = 1e6;
constexpr double kOneThreadProduct = 1e6;

// Keeps a coefficient with its renumbered row while a column is sorted.
struct Entry {
  int row;
  double value;
};

// The view of the model's A with row i at sys.row_at[i] and dense index d renamed
// sys.dense_at[d]; columns ascending, the row-wise copy and its position map.
int build_view(SolverEnv* env, BarNormalSystem& sys, const ModelData* d, const BarrierState* s) {
  // Factor nodes from rows upwards stand for the dense columns, hence nd = n - rows.
  const int rows = sys.rows, cols = sys.cols, nd = sys.n - rows;
  std::int64_t nnz = 0;
  int longest = 0;
  for (int j = 0; j < cols; ++j) {
    nnz += d->ColLen[j];
    // The longest column sizes tmp, which is reused for each column.
    longest = std::max(longest, d->ColLen[j]);
  }
  const auto ucols = static_cast<std::size_t>(cols), urows = static_cast<std::size_t>(rows);
  const auto unnz = static_cast<std::size_t>(nnz);
  EnvBuffer<Entry> tmp;
  EnvBuffer<std::int64_t> fill;
  if (!sys.col_start.alloc_zeroed(env, ucols + 1) || !sys.col_len.alloc_zeroed(env, ucols + 1) ||
      !sys.row_index.alloc_zeroed(env, unnz + 1) || !sys.col_value.alloc_zeroed(env, unnz + 1) ||
      !sys.row_start.alloc_zeroed(env, urows + 1) || !sys.row_end.alloc_zeroed(env, urows + 1) ||
      !sys.row_col.alloc_zeroed(env, unnz + 1) || !sys.row_value.alloc_zeroed(env, unnz + 1) ||
      !sys.row_pos.alloc_zeroed(env, unnz + 1) || !sys.dense_index.alloc_zeroed(env, ucols + 1) ||
      !sys.dense_column.alloc_zeroed(env, static_cast<std::size_t>(nd) + 1) ||
      !sys.sense.alloc_zeroed(env, urows + 1) ||
      !sys.theta.alloc_zeroed(env, ucols + urows + 1) ||
      !tmp.alloc_zeroed(env, static_cast<std::size_t>(longest) + 1) || !fill.alloc_zeroed(env, urows + 1))
    return QRX_ERROR_OUT_OF_MEMORY;

  std::int64_t pos = 0;
  for (int j = 0; j < cols; ++j) {
    const std::int64_t b = d->ColStart[j];
    const int len = d->ColLen[j];
    // Renumbering breaks the ascending row order, so the entries are sorted again. With row_at =
    // {2, 0, 1}, a column with rows 0, 1 and values 5, 7 becomes (2, 5), (0, 7) and is stored as
    // rows 0, 2 with values 7, 5.
    for (int k = 0; k < len; ++k) tmp[k] = Entry{sys.row_at[d->RowIndex[b + k]], d->ColValue[b + k]};
    std::sort(tmp.data(), tmp.data() + len, [](const Entry& x, const Entry& y) { return x.row < y.row; });
    // Columns are packed one after another here, whatever gaps the model's ColStart and ColLen
    // leave between them.
    sys.col_start[j] = pos;
    sys.col_len[j] = len;
    for (int k = 0; k < len; ++k, ++pos) {
      sys.row_index[pos] = tmp[k].row;
      sys.col_value[pos] = tmp[k].value;
      ++fill[tmp[k].row];
    }
    // A state without a DenseIndex array has no dense columns; -1 marks a column as sparse in the
    // view too.
    const int di = s->DenseIndex ? s->DenseIndex[j] : -1;
    sys.dense_index[j] = di >= 0 ? sys.dense_at[di] : -1;
    if (di >= 0) sys.dense_column[sys.dense_at[di]] = j;
  }
  std::int64_t at = 0;
  for (int i = 0; i < rows; ++i) {
    // Both bounds begin at the row's first slot; row_end then advances as entries arrive. Row
    // counts {2, 0, 1} give starts 0, 2, 2 and, after the fill, ends 2, 2, 3.
    sys.row_start[i] = sys.row_end[i] = at;
    at += fill[i];
  }
  for (int j = 0; j < cols; ++j)
    for (std::int64_t q = sys.col_start[j]; q < sys.col_start[j] + sys.col_len[j]; ++q) {
      // Columns are visited in increasing order, so the column indices within a row come out
      // ascending without a sort.
      const std::int64_t e = sys.row_end[sys.row_index[q]]++;
      sys.row_col[e] = j;
      sys.row_value[e] = sys.col_value[q];
    }
  for (int i = 0; i < rows; ++i) sys.sense[sys.row_at[i]] = d->Sense[i];
  // Must follow the fill loop, because until then row_end is a write cursor and not the end of the
  // row.
  if (int rc = barsymbolic_row_positions(env, rows, cols, sys.col_start.data(), sys.col_len.data(),
                                         sys.row_index.data(), sys.row_start.data(), sys.row_end.data(),
                                         sys.row_col.data(), sys.row_pos.data());
      rc != 0)
    return rc;

  NormalMatrix& v = sys.view;
  // Clears whatever an earlier build or the analysis left in fields that are not assigned below.
  v = NormalMatrix{};
  v.Rows = rows;
  v.Cols = cols;
  v.ColStart = sys.col_start.data();
  v.ColLen = sys.col_len.data();
  v.RowIndex = sys.row_index.data();
  v.ColValue = sys.col_value.data();
  v.RowStart = sys.row_start.data();
  v.RowEnd = sys.row_end.data();
  v.RowColIndex = sys.row_col.data();
  v.RowValue = sys.row_value.data();
  v.RowPos = sys.row_pos.data();
  v.Sense = sys.sense.data();
  v.DenseIndex = sys.dense_index.data();
  v.DenseColumn = sys.dense_column.data();
  v.NumDense = nd;
  v.Theta = sys.theta.data();
  return 0;
}

// theta of the state in factor order.
void load_theta(BarNormalSystem& sys, const BarrierState* s) {
  // Run before each normal-equations factorization, solve and refinement, so that the view carries
  // the state's current scaling. Column entries keep their place; slack entries move with their
  // rows.
  const int cols = sys.cols;
  std::copy(s->Theta, s->Theta + cols, sys.theta.data());
  for (int i = 0; i < sys.rows; ++i) sys.theta[cols + sys.row_at[i]] = s->Theta[cols + i];
}

// The row parts of (x, y) into factor order: columns as they are, slacks and y by row.
void permute_in(const BarNormalSystem& sys, const double* x, const double* y, double* xp, double* yp) {
  // Serves solutions and right-hand sides alike. With two columns and row_at = {1, 0}, x = (a, b,
  // s0, s1) becomes (a, b, s1, s0). Entries of yp from index rows on are not touched, and
  // barrefine_refine depends on that.
  const int cols = sys.cols;
  std::copy(x, x + cols, xp);
  for (int i = 0; i < sys.rows; ++i) {
    xp[cols + sys.row_at[i]] = x[cols + i];
    yp[sys.row_at[i]] = y[i];
  }
}

void permute_out(const BarNormalSystem& sys, const double* xp, const double* yp, double* x, double* y) {
  // Reads through the same row_at that permute_in writes through, so no inverse permutation is
  // stored. The dense part of yp is not handed back.
  const int cols = sys.cols;
  std::copy(xp, xp + cols, x);
  for (int i = 0; i < sys.rows; ++i) {
    x[cols + i] = xp[cols + sys.row_at[i]];
    y[i] = yp[sys.row_at[i]];
  }
}

}  // namespace

void bar_free_normal_system(SolverEnv* env, BarNormalSystem* sys) {
  if (!sys) return;
  // The object was built by placement new in memory from malloc_calloc, so its destructor is
  // called by hand before that memory is released.
  sys->~BarNormalSystem();
  malloc_free(env, sys);
}

int bar_setup_factor(SolverModel* model, BarrierState* s, CholeskyFactor* f, std::int64_t aat_nnz,
                     WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  bar_free_normal_system(env, f->System);
  // Cleared before the allocation, so a failure there leaves a null System, which barfactor_factor
  // reports as out of memory, and not a dangling pointer.
  f->System = nullptr;
  void* mem = malloc_calloc(env, 1, sizeof(BarNormalSystem));
  if (!mem) return QRX_ERROR_OUT_OF_MEMORY;
  auto* sys = new (mem) BarNormalSystem{};
  // Attached before the steps that can fail: on an early return the factor still holds the system,
  // and the next set-up releases it.
  f->System = sys;
  sys->rows = s->FactorRows;
  sys->cols = s->NumCols;
  sys->n = f->n;
  const int rows = sys->rows, nd = f->n - rows;
  const auto nx = static_cast<std::size_t>(sys->cols) + static_cast<std::size_t>(rows);
  if (!sys->row_at.alloc_zeroed(env, static_cast<std::size_t>(rows) + 1) ||
      !sys->dense_at.alloc_zeroed(env, static_cast<std::size_t>(nd) + 1) || !sys->xp.alloc_zeroed(env, nx + 1) ||
      !sys->rxp.alloc_zeroed(env, nx + 1) || !sys->w.alloc_zeroed(env, nx + 1) ||
      !sys->yp.alloc_zeroed(env, static_cast<std::size_t>(f->n) + 1) ||
      !sys->ryp.alloc_zeroed(env, static_cast<std::size_t>(rows) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;

  // The analysis reads A unpermuted, then A is renumbered into the factor's order.
  for (int i = 0; i < rows; ++i) sys->row_at[i] = i;
  // The identity numbering makes the first build_view keep the model's row order and the state's
  // dense order.
  for (int k = 0; k < nd; ++k) sys->dense_at[k] = k;
  if (int rc = build_view(env, *sys, d, s); rc != 0) return rc;
  f->MatrixMode = kFactorNormal;
  if (int rc = barsymbolic_analyse(env, f, &sys->view); rc != 0) return rc;
  // Both estimates must be small. The work estimate is then renewed for the changed thread count,
  // ahead of the task records allocated further down.
  if (f->FactorOps < kOneThreadOps && f->ProductCost < kOneThreadProduct && f->Threads > 1) {
    f->Threads = 1;
    barsymbolic_estimate_work(f);
  }
  // Perm is read after the analysis, since the supernode renumbering is part of the final order.
  for (int i = 0; i < rows; ++i) sys->row_at[i] = f->Perm[i];
  // Needs an order that puts every dense node after all rows; barorder_run_once gives non-row
  // nodes the last level. With rows = 3 and Perm = {2, 0, 1, 4, 3}, dense_at becomes {1, 0}.
  for (int k = 0; k < nd; ++k) sys->dense_at[k] = f->Perm[rows + k] - rows;
  // Rebuilds the whole copy from the model's data, not from the first view, so the two numberings
  // do not compound.
  if (int rc = build_view(env, *sys, d, s); rc != 0) return rc;
  // Works on the renumbered view, so it has to come after the second build.
  if (int rc = barblockinit_detect_blocks(env, f, &sys->view); rc != 0) return rc;

  std::int64_t nnz = 0;
  for (int j = 0; j < sys->cols; ++j) nnz += d->ColLen[j];
  const BarStatistics stats{s->NumDense, s->NFree, aat_nnz, 0, 0};
  if (int rc = barsymbolic_statistics(model, f, stats, static_cast<std::int64_t>(nx), nnz); rc != 0) return rc;
  if (int rc = bar_alloc_factor_tasks(model, s, f, timer); rc != 0) return rc;
  return barsymbolic_alloc_values(env, f);
}

int bar_create_factor(SolverEnv* env, int pivoting, int n, CholeskyFactor** out) {
  return barfactor_create(env, pivoting, n, out);
}

void bar_free_factor(SolverEnv* env, CholeskyFactor* f) { barfactor_free(env, f); }

int barfactor_factor(SolverModel* model, BarrierState* s, CholeskyFactor* f, WorkTimer* timer) {
  // The parameter selects one of two systems. On both paths a reached limit is stored in
  // model->Status while the return value stays 0, so a caller has to look at both.
  if (param_int<kParBarKkt>(model->Env) != 0) {
    // The augmented system in the sub-factor; the normal equations stay unfactored.
    f->NumNormalRows = s->FactorRows;
    // Mode 0 keeps barrefine_refine off its Krylov branch, which is taken for mode 2.
    f->RefineMode = 0;
    if (int rc = barkkt_factor(model, s, f, timer); rc != 0) return rc;
    if (int st = misc_check_limits(model->Env, timer); st != 0) model->Status = st;
    return 0;
  }
  BarNormalSystem* sys = f->System;
  if (!sys) return QRX_ERROR_OUT_OF_MEMORY;  // set-up did not finish
  load_theta(*sys, s);
  if (int rc = barfactor_factor_dispatch(model, f, &sys->view, s->NFree, s->Careful, timer); rc != 0) return rc;
  if (int st = misc_check_limits(model->Env, timer); st != 0) model->Status = st;
  return 0;
}

int barlinsolve_solve(SolverModel* model, BarrierState* s, CholeskyFactor* f, double* x, double* y,
                      const double* r_x, const double* r_y, WorkTimer* timer) {
  // Both conditions are needed: a KKT factor has to exist and the parameter has to be on.
  // Otherwise the solve uses the normal equations and needs f->System to be set.
  if (f->KktFactor && param_int<kParBarKkt>(model->Env) != 0)
    return barkkt_solve_refined(model, s, f, x, y, r_x, r_y, timer);
  BarNormalSystem& sys = *f->System;
  load_theta(sys, s);
  permute_in(sys, r_x, r_y, sys.rxp.data(), sys.ryp.data());
  barlinsolve_solve_normal(model, f, &sys.view, sys.xp.data(), sys.yp.data(), sys.rxp.data(), sys.ryp.data(),
                           sys.w.data(), timer);
  // The work vector is shared by successive solves, so it is returned to the all-zero state it had
  // after allocation.
  std::fill(sys.w.data(), sys.w.data() + sys.w.size(), 0.0);
  // Copies out the row part of y; the dense part stays in yp, where a following refinement picks
  // it up.
  permute_out(sys, sys.xp.data(), sys.yp.data(), x, y);
  return 0;
}

void barrefine_refine(SolverModel* model, BarrierState* s, CholeskyFactor* f, double* x, double* y,
                      const double* r_x, const double* r_y, double* row_norm, double* col_norm, WorkTimer* timer) {
  // Has to follow a barlinsolve_solve on the normal equations for the same right-hand side, as x
  // and y alone do not carry the dense part of the solution.
  BarNormalSystem& sys = *f->System;
  load_theta(sys, s);
  // The dense part of y is the one the last solve left in yp.
  permute_in(sys, r_x, r_y, sys.rxp.data(), sys.ryp.data());
  // Overwrites the first rows entries of yp and leaves the dense ones behind them as they were.
  permute_in(sys, x, y, sys.xp.data(), sys.yp.data());
  const NormalMatrix* a = &sys.view;
  // Both variants improve xp and yp in factor order. The caller's x and y change only through the
  // copy at the end, which a nonzero code skips.
  const int rc = f->RefineMode == 2
                     ? barrefine_krylov_refine(model, f, a, sys.xp.data(), sys.yp.data(), sys.rxp.data(),
                                               sys.ryp.data(), s->RefineTol, row_norm, col_norm, timer)
                     : barrefine_refine(model, f, a, sys.xp.data(), sys.yp.data(), sys.rxp.data(),
                                        sys.ryp.data(), s->RefineTol, row_norm, col_norm, timer);
  // Without memory for the refinement the unrefined solve stands.
  if (rc == 0) permute_out(sys, sys.xp.data(), sys.yp.data(), x, y);
}
