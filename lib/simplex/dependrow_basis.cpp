// The start-basis mode of the dependent-line factorization (dependrow_start_basis): the rows of the simplex
// work against the request's candidates (structural columns and unit slack columns).
// The sparse phase pivots on as many candidates as it can; a dense remainder goes to
// a dense tail with full row pivoting; a large sparse remainder (by the request's
// strategy) goes to the ordered left-looking phase instead. The basis is the pivoted
// candidates followed by the slacks of the rows not pivoted, so it always has one
// member per row.
#include "simplex/dependrow_basis.h"

#include <algorithm>
#include <cmath>

#include "simplex/soptlog.h"
#include "simplex/dependrow_engine.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/misc_limits.h"
#include "runtime/paramlimit.h"
#include "simplex/lufac.h"
#include "simplex/simplex.h"
#include "simplex/work.h"
#include "runtime/querycb.h"

namespace {

constexpr int kParZero = param_row("QUOR_PAR_ZERO");

// Dense tail: the row position is polled every this many pivots.
constexpr int kDensePollEvery = 10;
// A dense tail larger than this raises the Markowitz tolerance.
constexpr int kDenseRaiseLines = 1000;
constexpr double kRaisedThreshold = 0.5;
// The pivot column is the first one this close to the row's largest magnitude.
constexpr double kNearLargest = 0.9999999999;
// Multipliers of smaller magnitude are not applied.
constexpr double kDenseSkip = 1e-13;

int dense_tail(LuEngine& lu, bool* stopped) {
  SimplexWork& sw = *lu.sw;
  // Columns with nothing above the pivot tolerance leave.
  for (int j = 0; j < lu.n; ++j) {
    if (lu.ccount[j] <= 0) continue;
    if (lu.dirty[j] & 2) lu.compact_column(j, false);
    double M = 0;
    for (LuEntry* x = lu.chead[j]; x; x = x->next_col) M = std::max(M, std::fabs(x->value));
    if (M <= lu.tdep) lu.drop_column(j);
  }
  EnvBuffer<int> rows, cols, pos;
  if (!rows.alloc_zeroed(lu.env, static_cast<std::size_t>(lu.m) + 1) ||
      !cols.alloc_zeroed(lu.env, static_cast<std::size_t>(lu.n) + 1) ||
      !pos.alloc_zeroed(lu.env, static_cast<std::size_t>(lu.n) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  int R = 0, D = 0;
  for (int i = 0; i < lu.m; ++i)
    if (lu.rcount[i] > 0) rows[R++] = i;
  for (int j = 0; j < lu.n; ++j)
    if (lu.ccount[j] > 0) {
      pos[j] = D;
      cols[D++] = j;
    }
  if (R == 0 || D == 0) return 0;
  EnvBuffer<double> a;
  if (!a.alloc_zeroed(lu.env, static_cast<std::size_t>(R) * static_cast<std::size_t>(D)))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int t = 0; t < R; ++t) {
    const int i = rows[t];
    for (LuEntry* x = lu.rhead[i]; x; x = x->next_row)
      if (x->col >= 0 && lu.ccount[x->col] > 0) a[static_cast<std::size_t>(t) * D + pos[x->col]] = x->value;
  }
  if (std::max(R, D) > kDenseRaiseLines && sw.MarkowitzTol < kRaisedThreshold) sw.MarkowitzTol = kRaisedThreshold;
  auto at = [&](int t, int g) -> double& { return a[static_cast<std::size_t>(t) * D + g]; };
  auto swap_rows = [&](int p, int q) {
    if (p == q) return;
    for (int g = 0; g < D; ++g) std::swap(at(p, g), at(q, g));
    std::swap(rows[p], rows[q]);
  };
  int s = 0, g = 0;
  while (s < R && g < D) {
    if (s % kDensePollEvery == 0)
      if (int rc = dependrow_basis_poll(lu, stopped); rc != 0 || *stopped) return rc;
    lu.charge(static_cast<double>(R - s) * (D - g) / lu.weight);
    // Rows with nothing left above the tolerance go first and are not pivoted.
    int best = -1;
    double bestv = 0;
    for (int t = s; t < R; ++t) {
      double M = 0;
      for (int q = g; q < D; ++q) M = std::max(M, std::fabs(at(t, q)));
      if (M < lu.tdep) {
        swap_rows(t, s);
        if (best == s) best = t;
        ++s;
      } else if (M > bestv) {
        bestv = M;
        best = t;
      }
    }
    if (best < 0) break;
    int pc = g;
    while (std::fabs(at(best, pc)) <= kNearLargest * bestv) ++pc;
    swap_rows(best, s);
    if (pc != g) {
      for (int t = 0; t < R; ++t) std::swap(at(t, pc), at(t, g));
      std::swap(cols[pc], cols[g]);
    }
    lu.rcount[rows[s]] = -1;
    lu.ccount[cols[g]] = -1;
    ++lu.pivots;
    sw.Iters = lu.pivots;
    const double p = at(s, g);
    for (int t = s + 1; t < R; ++t) {
      const double f = at(t, g);
      if (std::fabs(f) < kDenseSkip) continue;
      const double mult = f / p;
      for (int q = g; q < D; ++q) at(t, q) -= mult * at(s, q);
    }
    ++s;
    ++g;
  }
  return 0;
}

template <class Real>
int ensure_factor(SimplexWork& w) {
  if (w.factor<Real>()) return 0;
  return lufac_alloc<Real>(w);
}

// The basis chosen by the factorization: candidates whose flag is negative take the
// next positions in order, then the slacks of rows whose flag is >= 0.
void set_basis_header(CrossoverBasisRequest* request, const int* rowFlags, const int* candFlags) {
  SimplexWork& w = *request->work;
  const int n = w.Cols, m = w.Rows;
  int* header = w.Precision == 1 ? w.FactorQ->Header : w.Factor->Header;
  int p = 0;
  for (int t = 0; t < request->count; ++t)
    if (candFlags[t] < 0) {
      const int v = request->candidates[t];
      w.VarStatus[v] = p;
      header[p++] = v;
    }
  if (p > 0) {
    if (w.Factor) w.Factor->SlackBasis = 0;
    if (w.FactorQ) w.FactorQ->SlackBasis = 0;
  }
  for (int i = 0; i < m && p < m; ++i)
    if (rowFlags[i] >= 0) {
      w.VarStatus[n + i] = p;
      header[p++] = n + i;
    }
}

}  // namespace

int dependrow_basis_poll(LuEngine& lu, bool* stopped) {
  *stopped = false;
  SimplexWork& sw = *lu.sw;
  SolverEnv* env = lu.env;
  if (env->UserCallback && sw.OwnerModel)
    if (int rc = querycb_simplex(sw.OwnerModel, simplex_progress(sw, sw.ObjValue), lu.work); rc != 0) return rc;
  if (int rc = misc_check_limits(env, nullptr); rc != 0) {
    sw.Status = rc;
    *stopped = lu.limit_stop = true;
    return 0;
  }
  if (lu.work && *lu.work > lu.vtime_limit) {
    sw.Status = kStatusTimeLimit;
    *stopped = lu.limit_stop = true;
    return 0;
  }
  // The crossover table's basis line; the log decides whether one is due.
  sopt_log_iteration(&sw, kLogCrossoverBasis, 0, nullptr, sw.ObjValue, sw.PrimalInfeas, sw.DualInfeas);
  return 0;
}

int dependrow_start_basis(CrossoverBasisRequest* req, SolverEnv* env, double* work, double weight) {
  SimplexWork& sw = *req->work;
  const int m = sw.Rows, ns = sw.Cols;
  if (int rc = sw.Precision == 1 ? ensure_factor<Quad>(sw) : ensure_factor<double>(sw); rc != 0) return rc;
  // The candidates' columns, a slack bringing its unit entry.
  std::int64_t E = 0;
  for (int t = 0; t < req->count; ++t) {
    const int v = req->candidates[t];
    E += v < ns ? sw.ColLen[v] : 1;
  }
  EnvBuffer<std::int64_t> start;
  EnvBuffer<int> index;
  EnvBuffer<double> value;
  if (!start.alloc_zeroed(env, static_cast<std::size_t>(req->count) + 1) ||
      !index.alloc_zeroed(env, static_cast<std::size_t>(E) + 1) ||
      !value.alloc_zeroed(env, static_cast<std::size_t>(E) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  std::int64_t q = 0;
  for (int t = 0; t < req->count; ++t) {
    start[t] = q;
    const int v = req->candidates[t];
    if (v >= ns) {
      index[q] = v - ns;
      value[q++] = 1.0;
      continue;
    }
    for (std::int64_t e = sw.ColStart[v]; e < sw.ColStart[v] + sw.ColLen[v]; ++e) {
      index[q] = sw.RowIndex[e];
      value[q++] = sw.ColValue[e];
    }
  }
  start[req->count] = q;
  if (work) *work += 3.0 * weight * static_cast<double>(E);

  LuEngine lu(env);
  lu.mode = 0;  // the start-basis mode
  lu.tdep = sw.PivotTol;
  lu.tzero = param_dbl<kParZero>(env);
  lu.u = sw.MarkowitzTol;
  lu.drop_rows = lu.drop_cols = true;
  lu.work = work;
  lu.weight = weight;
  lu.sw = &sw;
  lu.strategy = &req->mode;
  lu.vtime_limit = param_vtimelimit(env);
  LuInput in;
  in.m = m;
  in.n = req->count;
  in.col_start = start.data();
  in.row_index = index.data();
  in.value = value.data();
  if (int rc = lu.init(in); rc != 0) return rc;
  LuEnd end = LuEnd::Normal;
  if (int rc = lu.run(&end); rc != 0) return rc;
  if (lu.limit_stop) return 0;
  if (end == LuEnd::Ordered) {
    // The request's strategy keeps its value, so a caller can retry after 10025.
    sw.Iters = lu.pivots;
    bool stopped = false;
    if (int rc = dependrow_ordered_phase(lu, &stopped); rc != 0 || stopped) return rc;
  } else if (end == LuEnd::DenseTail) {
    bool stopped = false;
    if (int rc = dense_tail(lu, &stopped); rc != 0 || stopped) return rc;
  } else {
    req->mode = kStrategyMarkowitz;
  }
  set_basis_header(req, lu.rcount.data(), lu.ccount.data());
  return 0;
}
