// The ordered phase of the start-basis mode: for a large sparse remainder the
// Markowitz search is replaced by a left-looking factorization of the nucleus in a
// fill-reducing order.
//
// Phases, in order: the nucleus (rows longer than T and lines with nothing above the
// pivot tolerance leave, their slacks or nothing entering the basis); the orientation
// (the smaller side is processed line by line, the larger is the pivot side); the
// pattern of the processed lines' product with their transpose and its minimum-degree
// order; the left-looking elimination, one processed line at a time, in a dense or a
// sparse accumulation form; the marks of the pivoted lines. Nothing is written to the
// LU marks unless the whole phase ends without an error or a limit.
#include <algorithm>
#include <cmath>

#include "kernels/baramd.h"
#include "simplex/dependrow_engine.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "simplex/work.h"

namespace {

// Sizes past which the pattern or the L storage are refused (10025).
constexpr double kTwoBillion = 2e9;
// Nucleus rows longer than max(kNucleusMinRow, kNucleusRowSqrt x sqrt(m)) leave.
constexpr int kNucleusMinRow = 16;
constexpr double kNucleusRowSqrt = 10;
// Processed lines between two polls.
constexpr int kOrderedPollEvery = 30;
// Share of the largest candidate a pivot must reach; stricter under a strict
// Markowitz tolerance.
constexpr double kPickShare = 0.5;
constexpr double kPickShareStrict = 0.99;
constexpr double kStrictMarkowitz = 0.1;
// The dense accumulation form: always for a small side, else above this density.
constexpr int kDenseSmallSide = 99;
constexpr double kDenseStart = 0.2;
// The sparse form turns dense when its running estimate passes this, watched while
// more than kDensityWatchPivots pivots are still possible.
constexpr double kDenseSwitch = 0.25;
constexpr int kDensityWatchPivots = 50;
// Values below this multiple of the zero tolerance are dropped and not propagated.
constexpr double kDropFactor = 100;
// Growth of the L storage when a column does not fit.
constexpr double kStorageGrowth = 1.2;

struct Nucleus {
  int R = 0, C = 0;
  EnvBuffer<int> rows, cols;  // nucleus index -> LU line
  EnvBuffer<int> rpos, cpos;  // LU line -> nucleus index, -1 outside
};

// Lines with nothing above the pivot tolerance, and rows longer than T, leave.
void reduce_to_nucleus(LuEngine& lu) {
  const int T = std::max(kNucleusMinRow, static_cast<int>(std::floor(kNucleusRowSqrt * std::sqrt(lu.m))));
  for (int i = 0; i < lu.m; ++i) {
    if (lu.rcount[i] <= 0) continue;
    if (lu.dirty[i] & 1) lu.compact_row(i);
    double M = 0;
    for (LuEntry* x = lu.rhead[i]; x; x = x->next_row) M = std::max(M, std::fabs(x->value));
    if (lu.rcount[i] > T || M <= lu.tdep) lu.drop_row(i);
  }
  for (int j = 0; j < lu.n; ++j) {
    if (lu.ccount[j] <= 0) continue;
    if (lu.dirty[j] & 2) lu.compact_column(j, false);
    double M = 0;
    for (LuEntry* x = lu.chead[j]; x; x = x->next_col) M = std::max(M, std::fabs(x->value));
    if (M <= lu.tdep) lu.drop_column(j);
  }
}

// The L columns of the pivots made so far, with storage that grows on demand.
struct LStore {
  EnvBuffer<std::int64_t> start;  // per pivot, + 1
  EnvBuffer<int> index;
  EnvBuffer<double> value;
  std::int64_t used = 0;

  // Room for `more` entries; 10025 past two billion, 10001 on a failed allocation.
  int reserve(std::int64_t more) {
    std::int64_t cap = static_cast<std::int64_t>(index.size());
    if (used + more <= cap) return 0;
    while (used + more > cap) {
      const double next = std::max(static_cast<double>(cap) * kStorageGrowth, static_cast<double>(cap + 1));
      if (next > kTwoBillion) return QRX_ERROR_EXCEED_2B_NONZEROS;
      cap = static_cast<std::int64_t>(next);
    }
    if (!index.resize(static_cast<std::size_t>(cap)) || !value.resize(static_cast<std::size_t>(cap)))
      return QRX_ERROR_OUT_OF_MEMORY;
    return 0;
  }
};

}  // namespace

int dependrow_ordered_phase(LuEngine& lu, bool* stopped) {
  *stopped = false;
  SolverEnv* env = lu.env;
  SimplexWork& sw = *lu.sw;
  reduce_to_nucleus(lu);

  Nucleus nu;
  if (!nu.rows.alloc_zeroed(env, static_cast<std::size_t>(lu.m) + 1) ||
      !nu.cols.alloc_zeroed(env, static_cast<std::size_t>(lu.n) + 1) ||
      !nu.rpos.alloc_zeroed(env, static_cast<std::size_t>(lu.m) + 1) ||
      !nu.cpos.alloc_zeroed(env, static_cast<std::size_t>(lu.n) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  std::int64_t E = 0;
  for (int i = 0; i < lu.m; ++i) {
    nu.rpos[i] = -1;
    if (lu.rcount[i] > 0) {
      nu.rpos[i] = nu.R;
      nu.rows[nu.R++] = i;
    }
  }
  for (int j = 0; j < lu.n; ++j) {
    nu.cpos[j] = -1;
    if (lu.ccount[j] > 0) {
      nu.cpos[j] = nu.C;
      nu.cols[nu.C++] = j;
      E += lu.ccount[j];
    }
  }
  if (nu.R == 0 || nu.C == 0) return 0;

  // Orientation: the processed lines are the columns when rows are at least as many.
  const bool by_cols = nu.R >= nu.C;
  const int P = by_cols ? nu.C : nu.R, Q = by_cols ? nu.R : nu.C;
  lu.charge(4.0 * (static_cast<double>(E) + nu.R + nu.C));
  EnvBuffer<std::int64_t> pstart, qstart;
  EnvBuffer<int> pidx, qidx, qlen, fill;
  EnvBuffer<double> pval;
  if (!pstart.alloc_zeroed(env, static_cast<std::size_t>(P) + 1) ||
      !qstart.alloc_zeroed(env, static_cast<std::size_t>(Q) + 1) ||
      !pidx.alloc_zeroed(env, static_cast<std::size_t>(E) + 1) ||
      !qidx.alloc_zeroed(env, static_cast<std::size_t>(E) + 1) ||
      !pval.alloc_zeroed(env, static_cast<std::size_t>(E) + 1) ||
      !qlen.alloc_zeroed(env, static_cast<std::size_t>(Q) + 1) ||
      !fill.alloc_zeroed(env, static_cast<std::size_t>(Q) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  std::int64_t q = 0;
  double sumsq = 0;
  for (int p = 0; p < P; ++p) {
    pstart[p] = q;
    if (by_cols) {
      for (LuEntry* x = lu.chead[nu.cols[p]]; x; x = x->next_col)
        if (x->col >= 0 && nu.rpos[x->row] >= 0) {
          pidx[q] = nu.rpos[x->row];
          pval[q++] = x->value;
        }
    } else {
      for (LuEntry* x = lu.rhead[nu.rows[p]]; x; x = x->next_row)
        if (x->col >= 0 && nu.cpos[x->col] >= 0) {
          pidx[q] = nu.cpos[x->col];
          pval[q++] = x->value;
        }
    }
    const double len = static_cast<double>(q - pstart[p]);
    sumsq += len * len;
  }
  pstart[P] = q;
  E = q;
  for (std::int64_t t = 0; t < E; ++t) ++qlen[pidx[t]];
  for (int s = 0; s < Q; ++s) qstart[s + 1] = qstart[s] + qlen[s];
  for (int p = 0; p < P; ++p)
    for (std::int64_t t = pstart[p]; t < pstart[p + 1]; ++t) {
      const int s = pidx[t];
      qidx[qstart[s] + fill[s]++] = p;
    }

  // The pattern of the processed lines against each other, counted before it is stored.
  EnvBuffer<int> mark;
  if (!mark.alloc_zeroed(env, static_cast<std::size_t>(P) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  for (int p = 0; p < P; ++p) mark[p] = -1;
  EnvBuffer<std::int64_t> astart;
  if (!astart.alloc_zeroed(env, static_cast<std::size_t>(P) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  double total = 0;
  for (int p = 0; p < P; ++p) {
    mark[p] = p;
    std::int64_t deg = 0;
    for (std::int64_t t = pstart[p]; t < pstart[p + 1]; ++t) {
      const int s = pidx[t];
      for (std::int64_t u = qstart[s]; u < qstart[s + 1]; ++u)
        if (mark[qidx[u]] != p) {
          mark[qidx[u]] = p;
          ++deg;
        }
    }
    total += static_cast<double>(deg);
    if (total > kTwoBillion) return QRX_ERROR_EXCEED_2B_NONZEROS;
    astart[p + 1] = astart[p] + deg;
  }
  if (lu.work) *lu.work += 4.0 * sumsq;
  EnvBuffer<int> adj;
  if (!adj.alloc_zeroed(env, static_cast<std::size_t>(astart[P]) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  for (int p = 0; p < P; ++p) mark[p] = -1;
  for (int p = 0; p < P; ++p) {
    mark[p] = p;
    std::int64_t a = astart[p];
    for (std::int64_t t = pstart[p]; t < pstart[p + 1]; ++t) {
      const int s = pidx[t];
      for (std::int64_t u = qstart[s]; u < qstart[s + 1]; ++u)
        if (mark[qidx[u]] != p) {
          mark[qidx[u]] = p;
          adj[a++] = qidx[u];
        }
    }
  }

  // The elimination order: one level, no model (no progress calls, no limit checks).
  EnvBuffer<int> level, order;
  if (!level.alloc_zeroed(env, static_cast<std::size_t>(P) + 1) ||
      !order.alloc_zeroed(env, static_cast<std::size_t>(P) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int p = 0; p < P; ++p) level[p] = -1;
  std::int64_t nonzeros = 0;
  double operations = 0;
  if (int rc = baramd_order(env, nullptr, P, astart.data(), adj.data(), mark.data(), level.data(), &nonzeros,
                            &operations, nullptr, 1, nullptr, nullptr, nullptr);
      rc != 0)
    return rc;
  adj.reset();
  for (int p = 0; p < P; ++p) order[p] = -1;
  for (int p = 0; p < P; ++p)
    if (level[p] >= 0 && level[p] < P && order[level[p]] < 0) order[level[p]] = p;
  for (int p = 0; p < P; ++p)
    if (order[p] < 0) return QRX_ERROR_INTERNAL;  // the ordering must be a permutation

  if (int rc = dependrow_basis_poll(lu, stopped); rc != 0 || *stopped) return rc;

  // Left-looking elimination.
  const double drop = kDropFactor * lu.tzero;
  const double rho = sw.MarkowitzTol > kStrictMarkowitz ? kPickShareStrict : kPickShare;
  EnvBuffer<int> pivot_of, pivot_pos, pivot_line, cand, reached, ready, count, stamp;
  EnvBuffer<double> x;
  const std::size_t qq = static_cast<std::size_t>(Q) + 1;
  if (!pivot_of.alloc_zeroed(env, qq) || !pivot_pos.alloc_zeroed(env, qq) || !pivot_line.alloc_zeroed(env, qq) ||
      !cand.alloc_zeroed(env, qq) || !reached.alloc_zeroed(env, qq) || !ready.alloc_zeroed(env, qq) ||
      !count.alloc_zeroed(env, qq) || !stamp.alloc_zeroed(env, qq) || !x.alloc_zeroed(env, qq))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int s = 0; s < Q; ++s) pivot_of[s] = stamp[s] = -1;
  LStore L;
  {
    const double ratio = static_cast<double>(E) / Q;
    double S = static_cast<double>(E) * std::min(static_cast<double>(P), ratio * std::min(3.0, ratio));
    if (S > kTwoBillion) S = kTwoBillion;
    if (!L.start.alloc_zeroed(env, qq) || !L.index.alloc_zeroed(env, static_cast<std::size_t>(S) + 1) ||
        !L.value.alloc_zeroed(env, static_cast<std::size_t>(S) + 1))
      return QRX_ERROR_OUT_OF_MEMORY;
    lu.charge(2.0 * Q);
  }
  const double area = static_cast<double>(P) * Q;
  double density = static_cast<double>(E) / area;
  bool dense = std::min(P, Q) <= kDenseSmallSide || density > kDenseStart;
  int piv = 0;
  const int base_pivots = lu.pivots;
  for (int k = 0; k < P; ++k) {
    if (k % kOrderedPollEvery == 0)
      if (int rc = dependrow_basis_poll(lu, stopped); rc != 0 || *stopped) return rc;
    const int p = order[k];
    const std::int64_t b = pstart[p], e = pstart[p + 1];
    const double length = static_cast<double>(e - b);
    int nc = 0, nr = 0;
    const bool line_dense = dense;
    if (line_dense) {
      for (std::int64_t t = b; t < e; ++t) x[pidx[t]] += pval[t];
      double used = 0;
      for (int t = 0; t < piv; ++t) {
        const double v = x[pivot_pos[t]];
        if (std::fabs(v) < drop) continue;
        for (std::int64_t l = L.start[t]; l < L.start[t + 1]; ++l) x[L.index[l]] += v * L.value[l];
        used += static_cast<double>(L.start[t + 1] - L.start[t]);
      }
      for (int s = 0; s < Q; ++s)
        if (pivot_of[s] < 0 && std::fabs(x[s]) > drop) cand[nc++] = s;
      lu.charge(2.0 * length + Q + 3.0 * piv + 2.0 * used + 2.0 * Q + 4);
    } else {
      // Positions reached from the line through the L columns of pivoted positions; each
      // is final once every update that reaches it has been applied.
      double visited = 0, applied = 0, kept = 0;
      for (std::int64_t t = b; t < e; ++t) {
        const int s = pidx[t];
        x[s] += pval[t];
        if (stamp[s] != k) {
          stamp[s] = k;
          count[s] = 0;
          reached[nr++] = s;
        }
      }
      for (int h = 0; h < nr; ++h) {
        const int t = pivot_of[reached[h]];
        if (t < 0) continue;
        for (std::int64_t l = L.start[t]; l < L.start[t + 1]; ++l) {
          const int s = L.index[l];
          visited += 1;
          if (stamp[s] != k) {
            stamp[s] = k;
            count[s] = 0;
            reached[nr++] = s;
          }
          ++count[s];
        }
      }
      int head = 0, tail = 0;
      for (int h = 0; h < nr; ++h)
        if (count[reached[h]] == 0) ready[tail++] = reached[h];
      while (head < tail) {
        const int s = ready[head++];
        const int t = pivot_of[s];
        if (t < 0) continue;
        const double v = x[s];
        const bool live = std::fabs(v) >= drop;
        for (std::int64_t l = L.start[t]; l < L.start[t + 1]; ++l) {
          const int i = L.index[l];
          if (live) x[i] += v * L.value[l];
          applied += live ? 4 : 3;
          if (--count[i] == 0) ready[tail++] = i;
        }
      }
      for (int h = 0; h < nr; ++h) {
        const int s = reached[h];
        if (pivot_of[s] < 0 && std::fabs(x[s]) > drop) {
          cand[nc++] = s;
          kept += 4;
        }
      }
      lu.charge(3.0 * length + 3.0 * visited + applied + 3.0 * nr + kept + 4);
      if (std::min(P, Q) - piv > kDensityWatchPivots) {
        const double left = std::max(1, Q - piv);
        density = 0.9 * density + std::max(0.1 * length / Q, 0.1 * nc / left);
        if (density > kDenseSwitch) dense = true;
      }
    }
    lu.charge(2.0 * nc);
    // Candidates, the largest first (the first position of equal ones).
    std::sort(cand.data(), cand.data() + nc, [&](int a, int c) {
      const double fa = std::fabs(x[a]), fc = std::fabs(x[c]);
      return fa != fc ? fa > fc : a < c;
    });
    if (nc > 0 && std::fabs(x[cand[0]]) > lu.tdep) {
      const double largest = std::fabs(x[cand[0]]);
      int pick = cand[0];
      for (int h = 1; h < nc && std::fabs(x[cand[h]]) > rho * largest; ++h)
        if (qlen[cand[h]] < qlen[pick]) pick = cand[h];
      if (int rc = L.reserve(nc - 1); rc != 0) return rc;
      const double pv = x[pick];
      for (int h = 0; h < nc; ++h) {
        const int s = cand[h];
        if (s == pick) continue;
        L.index[L.used] = s;
        L.value[L.used++] = -x[s] / pv;
      }
      pivot_of[pick] = piv;
      pivot_pos[piv] = pick;
      pivot_line[piv] = p;
      L.start[++piv] = L.used;
      sw.Iters = base_pivots + piv;
    }
    // The accumulator is left clean for the next line.
    if (line_dense) {
      for (int s = 0; s < Q; ++s) x[s] = 0;
    } else {
      for (int h = 0; h < nr; ++h) x[reached[h]] = 0;
    }
  }
  if (sw.Status != 1) return 0;
  for (int t = 0; t < piv; ++t) {
    const int pl = pivot_line[t], s = pivot_pos[t];
    const int col = by_cols ? nu.cols[pl] : nu.cols[s];
    const int row = by_cols ? nu.rows[s] : nu.rows[pl];
    lu.ccount[col] = -1;
    lu.rcount[row] = -1;
  }
  lu.pivots += piv;
  return 0;
}
