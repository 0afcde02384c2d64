// Dense-column detection.
//
// Length method: a natural threshold from the histogram of column lengths (the
// first length whose square exceeds the squared lengths below it and that is more
// than five times the count of columns at least that long); columns from the
// threshold on are dense at once; when medium-long columns remain, each candidate's
// fill in A Theta A' is estimated row by row (the rows it brings that shorter
// candidates did not), and the longest candidates become dense while their fill
// outweighs the rows and columns they add. Separator method: the columns that a
// vertex separator of the column-row graph puts in the separator.
// Cones are not treated here yet: every column counts on its own.
#include "barrier/bardense.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "barrier/barfactor.h"
#include "barrier/barsep.h"
#include "barrier/barstate.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kParDenseThresh = param_row("QUOR_PAR_BARDENSETHRESH");
constexpr int kParDenseCount = param_row("QUOR_PAR_BARDENSECOUNT");
constexpr int kParDenseSep = param_row("QUOR_PAR_BARDENSESEP");
constexpr int kParSeed = param_row("Seed");

// The natural threshold asks the length to exceed this many times the columns at least as long.
constexpr double kNaturalShare = 5.0;
// Medium threshold: max(kMediumAverage x average length, kMediumFloor).
constexpr double kMediumAverage = 10.0;
constexpr int kMediumFloor = 100;
// Without a natural threshold: max(kFallbackAverage x average length, kFallbackFloor).
constexpr double kFallbackAverage = 50.0;
constexpr int kFallbackFloor = 500;
// The cut moves while fill exceeds kCutRatio x added dimension + kCutSlack.
constexpr double kCutRatio = 10.0;
constexpr double kCutSlack = 1000.0;
// Work per visited entry of the fill estimate (units include the factor 0.75).
constexpr double kFillWork = 0.75 * 3;
// Product form: an entry under this meets a zero pivot without effect.
constexpr double kZeroPivotEntry = 1e-12;
constexpr double kZeroUpdate = 1e-16;
constexpr double kInfiniteUpdate = 1e100;

int separator_method(SolverModel* model, int m, int n, const ModelData* a, int* index, int* count) {
  SolverEnv* env = model->Env;
  const int nodes = n + m;
  EnvBuffer<std::int64_t> start;
  EnvBuffer<int> adj, flags;
  const std::int64_t nnz = a->NumNZs;
  if (!start.alloc_zeroed(env, static_cast<std::size_t>(nodes) + 1) ||
      !adj.alloc_zeroed(env, static_cast<std::size_t>(2 * std::max<std::int64_t>(nnz, 1))) ||
      !flags.alloc_zeroed(env, static_cast<std::size_t>(std::max(nodes, 1))))
    return 10001;
  std::int64_t pos = 0;
  for (int j = 0; j < n; ++j) {
    start[j] = pos;
    for (std::int64_t q = a->ColStart[j]; q < a->ColStart[j] + a->ColLen[j]; ++q) adj[pos++] = n + a->RowIndex[q];
  }
  for (int i = 0; i < m; ++i) {
    start[n + i] = pos;
    for (std::int64_t e = a->RowStart[i]; e < a->RowEnd[i]; ++e) adj[pos++] = a->RowColIndex[e];
  }
  start[nodes] = pos;
  std::uint64_t seed = static_cast<std::uint64_t>(param_int<kParSeed>(env));
  if (int rc = barorder_second_method(env, nodes, start.data(), adj.data(), flags.data(), 0, &seed, nullptr); rc != 0)
    return rc;
  for (int j = 0; j < n; ++j)
    if (flags[j] == 2) index[j] = (*count)++;
  return 0;
}

int length_method(SolverModel* model, int m, int n, const ModelData* a, int* index, int* count,
                  WorkTimer* timer, bool* filled) {
  SolverEnv* env = model->Env;
  auto len = [&](int j) { return a->ColLen[j]; };
  EnvBuffer<std::int64_t> hist;
  if (!hist.alloc_zeroed(env, static_cast<std::size_t>(m) + 1)) return 10001;
  for (int j = 0; j < n; ++j) ++hist[static_cast<std::size_t>(std::min(len(j), m))];
  // Natural threshold.
  int natural = -1;
  {
    double g = 0;
    std::int64_t atleast = n;
    for (int l = 0; l <= m; ++l) {
      const double L = l;
      if (hist[l] > 0 && L * L > g && L > kNaturalShare * static_cast<double>(atleast)) {
        natural = l;
        break;
      }
      g += static_cast<double>(hist[l]) * L * L;
      atleast -= hist[l];
    }
  }
  const double avg = static_cast<double>(a->NumNZs) / std::max(n, 1);
  int medium = static_cast<int>(std::max(kMediumAverage * avg, static_cast<double>(kMediumFloor)));
  if (natural < 0) natural = static_cast<int>(std::max(kFallbackAverage * avg, static_cast<double>(kFallbackFloor)));
  const int thresh = param_int<kParDenseThresh>(env), want = param_int<kParDenseCount>(env);
  int k;
  if (thresh != -1) {
    k = thresh;
    medium = k;
  } else {
    k = natural;
    if (want != -1) {
      k = 10 * natural;
      medium = 2;
    }
  }
  int others = 0;
  for (int j = 0; j < n; ++j) {
    if (len(j) >= k)
      index[j] = (*count)++;
    else if (len(j) >= medium)
      ++others;
  }
  if (others == 0) return 0;
  *filled = true;

  // Candidates by length ascending, with their rank.
  EnvBuffer<int> cand, rank, mark, order;
  EnvBuffer<double> fill;
  if (!cand.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !rank.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !mark.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !order.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !fill.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  int c = 0;
  for (int j = 0; j < n; ++j)
    if (index[j] < 0) cand[c++] = j;
  std::stable_sort(cand.data(), cand.data() + c, [&](int x, int y) { return len(x) < len(y); });
  std::fill(rank.data(), rank.data() + n, -1);
  for (int i = 0; i < c; ++i) rank[cand[i]] = i;
  std::fill(mark.data(), mark.data() + m, -1);
  for (int r = 0; r < m; ++r) {
    int cnt = 0;
    for (std::int64_t e = a->RowStart[r]; e < a->RowEnd[r]; ++e)
      if (rank[a->RowColIndex[e]] >= 0) order[cnt++] = rank[a->RowColIndex[e]];
    std::sort(order.data(), order.data() + cnt);
    int reached = 0;
    for (int t = 0; t < cnt && reached < m; ++t) {
      const int j = cand[order[t]];
      double fresh = 0;
      for (std::int64_t q = a->ColStart[j]; q < a->ColStart[j] + a->ColLen[j]; ++q) {
        const int row = a->RowIndex[q];
        if (mark[row] != r) {
          mark[row] = r;
          ++fresh;
        }
      }
      reached += static_cast<int>(fresh);
      fill[order[t]] += fresh * (fresh + 1) / 2;
      if (timer) timer->work += kFillWork * len(j);
    }
    if (int st = misc_check_limits(env, timer); st != 0) {
      model->Status = st;
      return 0;
    }
  }
  // Cut, walking from the longest candidate down.
  int cut = c;
  if (want != -1) {
    cut = std::max(0, c + *count - want);
  } else {
    double fsum = 0, dsum = 0, d = static_cast<double>(m) + n - c + 1;
    for (int i = c - 1; i >= 0; --i, d += 1) {
      fsum += fill[i];
      dsum += d;
      if (fsum > kCutRatio * dsum + kCutSlack) {
        cut = i;
        fsum = dsum = 0;
      }
    }
  }
  for (int i = cut; i < c; ++i) index[cand[i]] = (*count)++;
  return 0;
}

}  // namespace

int bardense_detect(SolverModel* model, BarrierState* state, WorkTimer* timer, DensePath* path) {
  SolverEnv* env = model->Env;
  ModelData* a = model->Data;
  const int m = a->NumConstrs, n = a->NumVars;
  if (path) *path = DensePath::kNone;
  malloc_free(env, state->DenseIndex);
  malloc_free(env, state->DenseColumn);
  state->DenseIndex = nullptr;
  state->DenseColumn = nullptr;
  state->NumDense = 0;
  if (!a->RowStart)
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
  EnvBuffer<int> index;
  if (!index.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1)))) return 10001;
  std::fill(index.data(), index.data() + n, -1);
  int count = 0;
  bool filled = false;
  const bool by_separator = param_int<kParDenseSep>(env) == 1 || state->OrderRetry;
  int rc = by_separator ? separator_method(model, m, n, a, index.data(), &count)
                        : length_method(model, m, n, a, index.data(), &count, timer, &filled);
  if (rc != 0) return rc;
  if (path) *path = by_separator ? DensePath::kSeparator : filled ? DensePath::kLengthWithFill : DensePath::kLength;
  state->DenseIndex = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(std::max(n, 1))));
  state->DenseColumn = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(std::max(count, 1))));
  if (!state->DenseIndex || !state->DenseColumn) {
    malloc_free(env, state->DenseIndex);
    malloc_free(env, state->DenseColumn);
    state->DenseIndex = nullptr;
    state->DenseColumn = nullptr;
    return 10001;
  }
  std::copy(index.data(), index.data() + n, state->DenseIndex);
  for (int j = 0; j < n; ++j)
    if (index[j] >= 0) state->DenseColumn[index[j]] = j;
  state->NumDense = count;
  return 0;
}

void bardense_forward(const CholeskyFactor* f, double* v) {
  for (int d = 0; d < f->DenseTransforms; ++d) {
    double e = 0;
    for (std::int64_t q = f->DensePatternStart[d]; q < f->DensePatternStart[d + 1]; ++q) {
      const int r = f->DensePattern[q];
      v[r] -= f->DenseVecB[q] * e;
      e += v[r] * f->DenseVecA[q];
    }
  }
}

void bardense_backward(const CholeskyFactor* f, double* v) {
  for (int d = f->DenseTransforms - 1; d >= 0; --d) {
    double c = 0;
    for (std::int64_t q = f->DensePatternStart[d + 1] - 1; q >= f->DensePatternStart[d]; --q) {
      const int r = f->DensePattern[q];
      v[r] -= f->DenseVecA[q] * c;
      c += v[r] * f->DenseVecB[q];
    }
  }
}

int bardense_update_factor(SolverEnv* env, CholeskyFactor* f, const NormalMatrix* a) {
  const int m = f->NumNormalRows, nd = f->NumDenseRows;
  // The rows are gathered with the factor's own pivots; the updates work on a copy.
  EnvBuffer<double> upd;
  if (!upd.alloc_zeroed(env, static_cast<std::size_t>(std::max(m, 1)))) return 10001;
  std::copy(f->Pivots, f->Pivots + m, upd.data());
  double* v = f->DenseVecB;  // the values are gathered in place
  f->DenseTransforms = 0;
  for (int d = 0; d < nd; ++d) {
    const std::int64_t p0 = f->DensePatternStart[d], p1 = f->DensePatternStart[d + 1];
    // Scatter the dense row over its pattern: positions by column through a binary search.
    for (std::int64_t q = p0; q < p1; ++q) v[q] = 0;
    for (std::int64_t k = f->DenseRowStart[d]; k < f->DenseRowStart[d + 1]; ++k) {
      const int s = f->DenseRowSuper[k];
      const int pos = static_cast<int>(f->DenseRowPos[k]);
      for (int col = s; col < s + f->SuperPart[s]; ++col) {
        const int p = barfactor_part_first(f->PanelPart, col);
        const int pw = f->PanelPart[p];
        const double* row = f->ColValues[p] + pw * (pw + 1) / 2 + static_cast<std::ptrdiff_t>(pos - (p - s) - pw) * pw;
        double val = row[col - p];
        if (f->Pivots[col] != 0) val *= f->Pivots[col];
        const int* at = std::lower_bound(f->DensePattern + p0, f->DensePattern + p1, col);
        v[at - f->DensePattern] = val;
      }
    }
    // Earlier transformations, on the pattern positions only.
    for (int e = 0; e < d; ++e) {
      double acc = 0;
      for (std::int64_t q = f->DensePatternStart[e]; q < f->DensePatternStart[e + 1]; ++q) {
        const int r = f->DensePattern[q];
        const int* at = std::lower_bound(f->DensePattern + p0, f->DensePattern + p1, r);
        if (at == f->DensePattern + p1 || *at != r) continue;
        double& x = v[at - f->DensePattern];
        x -= f->DenseVecB[q] * acc;
        acc += x * f->DenseVecA[q];
      }
    }
    const double h = std::sqrt(a->Theta[a->DenseColumn[d]]);
    double t = 1;
    std::int64_t q = p0;
    for (; q < p1; ++q) {
      const int r = f->DensePattern[q];
      const double val = v[q] * h;
      v[q] = val;
      const double piv = upd[r];
      if (piv == 0) {
        if (std::fabs(val) > kZeroPivotEntry) {
          f->DenseVecA[q] = 1 / val;
          upd[r] = val * val / t;
          ++q;
          break;
        }
        f->DenseVecA[q] = 0;
        continue;
      }
      double u = val * val / piv + t;
      if (std::fabs(u) > kZeroUpdate) {
        f->DenseVecA[q] = val / (piv * u);
        upd[r] = piv * u / t;
      } else {
        f->DenseVecA[q] = 0;
        upd[r] = 0;
        u = t;
      }
      t = u;
      if (u == kInfiniteUpdate) {
        ++q;
        break;
      }
    }
    // Positions after an early end carry nothing.
    for (; q < p1; ++q) {
      f->DenseVecA[q] = 0;
      v[q] *= h;
    }
    f->DenseTransforms = d + 1;
  }
  for (int r = 0; r < m; ++r) {
    f->Pivots[r] = upd[r];
    f->InvPivots[r] = upd[r] != 0 ? 1 / upd[r] : 0;
  }
  return 0;
}
