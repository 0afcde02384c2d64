#pragma once
// Helpers of the Cholesky tests: seeded matrices, a dense L D L' reference, and set-up
// of a factor over an explicit symmetric pattern (quadratic and augmented modes) or
// over the normal equations of a small A (rows permuted into factor order after the
// analysis, as the barrier does).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "barrier/barblockinit.h"
#include "barrier/barfactor.h"
#include "barrier/barlindriver.h"
#include "barrier/barsymbolic.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace chol {

using Dense = std::vector<std::vector<double>>;

// A random permutation of 0..n-1 (identity for seed 0).
inline std::vector<int> random_perm(int n, unsigned seed) {
  std::vector<int> p(n);
  std::iota(p.begin(), p.end(), 0);
  if (seed) std::shuffle(p.begin(), p.end(), std::mt19937(seed));
  return p;
}

// Sparse symmetric positive definite: random off-diagonal entries with the given
// density, the diagonal dominating.
inline Dense random_spd(int n, double density, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1), coin(0, 1);
  Dense a(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j)
      if (coin(rng) < density) a[i][j] = a[j][i] = u(rng);
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int j = 0; j < n; ++j) s += std::fabs(a[i][j]);
    a[i][i] = s + 0.5 + coin(rng);
  }
  return a;
}

// Dense L D L' without interchanges: d the pivots, l unit lower triangular.
inline void dense_ldl(const Dense& m, Dense& l, std::vector<double>& d) {
  const int n = static_cast<int>(m.size());
  l.assign(n, std::vector<double>(n, 0.0));
  d.assign(n, 0.0);
  for (int j = 0; j < n; ++j) {
    double s = m[j][j];
    for (int k = 0; k < j; ++k) s -= l[j][k] * l[j][k] * d[k];
    d[j] = s;
    l[j][j] = 1;
    for (int i = j + 1; i < n; ++i) {
      double t = m[i][j];
      for (int k = 0; k < j; ++k) t -= l[i][k] * l[j][k] * d[k];
      l[i][j] = t / s;
    }
  }
}

// Solves m x = b by Gaussian elimination with partial pivoting.
inline std::vector<double> dense_solve(Dense m, std::vector<double> b) {
  const int n = static_cast<int>(m.size());
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(m[i][k]) > std::fabs(m[p][k])) p = i;
    std::swap(m[k], m[p]);
    std::swap(b[k], b[p]);
    for (int i = k + 1; i < n; ++i) {
      const double f = m[i][k] / m[k][k];
      for (int j = k; j < n; ++j) m[i][j] -= f * m[k][j];
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(n);
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int j = i + 1; j < n; ++j) s -= m[i][j] * x[j];
    x[i] = s / m[i][i];
  }
  return x;
}

inline int* env_ints(SolverEnv* env, const std::vector<int>& v) {
  int* p = static_cast<int*>(malloc_alloc(env, sizeof(int) * std::max<std::size_t>(v.size(), 1)));
  std::copy(v.begin(), v.end(), p);
  return p;
}

// The full L of a factored factor as a dense matrix in factor numbering (panel values read directly).
inline Dense factor_l(const CholeskyFactor* f) {
  Dense l(f->n, std::vector<double>(f->n, 0.0));
  for (int c = 0; c < f->n; c += f->PanelPart[c]) {
    const int w = f->PanelPart[c];
    const double* vals = f->ColValues[c];
    for (int q = 0; q < f->ColCount[c]; ++q) {
      const double* row = q < w ? vals + q * (q + 1) / 2 : vals + w * (w + 1) / 2 + (q - w) * w;
      for (int i = 0; i < w && (q >= w || i < q); ++i) l[f->ColRows[c][q]][c + i] = row[i];
    }
    for (int i = 0; i < w; ++i) l[c + i][c + i] = 1;
  }
  return l;
}

// Small test matrices would run on one thread in one task: keep the thread count
// and cut the schedule finer, so the threaded paths run.
inline constexpr double kSmallTaskWork = 300;
inline void small_tasks(SolverEnv* env, CholeskyFactor* f, int threads) {
  if (threads <= 1) return;
  f->Threads = threads;
  EXPECT_EQ(barsymbolic_build_tasks(env, f, kSmallTaskWork), 0);
}

// A symmetric matrix held as the factor's explicit pattern (both triangles, no diagonal).
struct Pattern {
  std::vector<std::int64_t> start;
  std::vector<int> index;
  std::vector<double> value;
  std::vector<double> diag;  // in factor order once analysed
};

// Creates a factor of mode mode over m, ordered by perm (node -> position), with
// the given threads, analysed, with tasks and values. The pattern must outlive it.
inline CholeskyFactor* pattern_factor(SolverModel* model, const Dense& m, const std::vector<int>& perm,
                                      int mode, int threads, Pattern& pat) {
  SolverEnv* env = model->Env;
  const int n = static_cast<int>(m.size());
  pat.start.assign(1, 0);
  pat.index.clear();
  pat.value.clear();
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i)
      if (i != j && m[i][j] != 0) {
        pat.index.push_back(i);
        pat.value.push_back(m[i][j]);
      }
    pat.start.push_back(static_cast<std::int64_t>(pat.index.size()));
  }
  CholeskyFactor* f = nullptr;
  EXPECT_EQ(barfactor_create(env, mode == kFactorKkt, n, &f), 0);
  f->MatrixMode = mode;
  f->Threads = threads;
  f->Perm = env_ints(env, perm);
  std::vector<int> inv(n);
  for (int i = 0; i < n; ++i) inv[perm[i]] = i;
  f->InvPerm = env_ints(env, inv);
  f->PatStart = pat.start.data();
  f->PatIndex = pat.index.data();
  f->PatValue = pat.value.data();
  EXPECT_EQ(barsymbolic_analyse(env, f, nullptr), 0);
  small_tasks(env, f, threads);
  pat.diag.assign(n, 0.0);
  for (int i = 0; i < n; ++i) pat.diag[f->Perm[i]] = m[i][i];
  f->PatDiag = pat.diag.data();
  EXPECT_EQ(bar_alloc_factor_tasks(model, nullptr, f, nullptr), 0);
  EXPECT_EQ(barsymbolic_alloc_values(env, f), 0);
  return f;
}

// m permuted into factor order.
inline Dense permuted(const Dense& m, const int* perm) {
  const int n = static_cast<int>(m.size());
  Dense p(n, std::vector<double>(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) p[perm[i]][perm[j]] = m[i][j];
  return p;
}

// A small LP matrix for the normal equations, with its own copies of every array.
struct Normal {
  int rows = 0, cols = 0;
  Dense a;                   // rows x cols
  std::vector<double> theta; // cols + rows
  std::vector<char> sense;
  std::vector<int> dense_index;  // by column
  std::vector<int> dense_column;
  // Arrays of the view
  std::vector<std::int64_t> col_start, row_start, row_end, row_pos;
  std::vector<int> col_len, row_index, row_col;
  std::vector<double> col_value, row_value;
  NormalMatrix view{};

  // Builds the view with row i of a at rows_at[i] and dense index d renamed dense_at[d].
  void build(const std::vector<int>& rows_at, const std::vector<int>& dense_at) {
    col_start.clear(); col_len.clear(); row_index.clear(); col_value.clear();
    std::vector<int> drenamed(dense_index.size(), -1);
    std::vector<int> dcol(dense_column.size());
    for (int j = 0; j < cols; ++j)
      if (dense_index[j] >= 0) {
        drenamed[j] = dense_at[dense_index[j]];
        dcol[drenamed[j]] = j;
      }
    dense_index_v = drenamed;
    dense_column_v = dcol;
    std::vector<char> s(rows);
    for (int i = 0; i < rows; ++i) s[rows_at[i]] = sense[i];
    sense_v = s;
    std::vector<double> th(theta);
    for (int i = 0; i < rows; ++i) th[cols + rows_at[i]] = theta[cols + i];
    theta_v = th;
    for (int j = 0; j < cols; ++j) {
      col_start.push_back(static_cast<std::int64_t>(row_index.size()));
      std::vector<std::pair<int, double>> e;
      for (int i = 0; i < rows; ++i)
        if (a[i][j] != 0) e.push_back({rows_at[i], a[i][j]});
      std::sort(e.begin(), e.end());
      for (auto& [r, v] : e) {
        row_index.push_back(r);
        col_value.push_back(v);
      }
      col_len.push_back(static_cast<int>(e.size()));
    }
    row_start.assign(rows, 0); row_end.assign(rows, 0); row_col.clear(); row_value.clear();
    std::vector<std::vector<std::pair<int, double>>> byrow(rows);
    for (int j = 0; j < cols; ++j)
      for (std::int64_t q = col_start[j]; q < col_start[j] + col_len[j]; ++q) byrow[row_index[q]].push_back({j, col_value[q]});
    for (int i = 0; i < rows; ++i) {
      row_start[i] = static_cast<std::int64_t>(row_col.size());
      for (auto& [j, v] : byrow[i]) {
        row_col.push_back(j);
        row_value.push_back(v);
      }
      row_end[i] = static_cast<std::int64_t>(row_col.size());
    }
    row_pos.assign(row_col.size() + 1, 0);
    view = NormalMatrix{};
    view.Rows = rows;
    view.Cols = cols;
    view.ColStart = col_start.data();
    view.ColLen = col_len.data();
    view.RowIndex = row_index.data();
    view.ColValue = col_value.data();
    view.RowStart = row_start.data();
    view.RowEnd = row_end.data();
    view.RowColIndex = row_col.data();
    view.RowValue = row_value.data();
    view.RowPos = row_pos.data();
    view.Sense = sense_v.data();
    view.DenseIndex = dense_index_v.data();
    view.DenseColumn = dense_column_v.data();
    view.NumDense = static_cast<int>(dense_column.size());
    view.Theta = theta_v.data();
  }
  std::vector<int> dense_index_v, dense_column_v;
  std::vector<char> sense_v;
  std::vector<double> theta_v;

  // M in the view's numbering: rows, then the dense nodes.
  Dense matrix() const {
    const int nd = view.NumDense, n = rows + nd;
    Dense m(n, std::vector<double>(n, 0.0));
    for (int j = 0; j < cols; ++j) {
      const std::int64_t b = col_start[j], e = b + col_len[j];
      const int d = dense_index_v[j];
      for (std::int64_t p = b; p < e; ++p) {
        if (d >= 0) {
          m[row_index[p]][rows + d] = m[rows + d][row_index[p]] = col_value[p];
          continue;
        }
        for (std::int64_t q = b; q < e; ++q) m[row_index[p]][row_index[q]] += col_value[p] * theta_v[j] * col_value[q];
      }
      if (d >= 0) m[rows + d][rows + d] = -1.0 / theta_v[j];
    }
    for (int i = 0; i < rows; ++i)
      if (sense_v[i] != '=') m[i][i] += theta_v[cols + i];
    return m;
  }
};

// A seeded LP matrix: rows x cols with a few entries per column, the given columns
// made dense (an entry in most rows), slack senses mixed.
inline Normal random_normal(int rows, int cols, const std::vector<int>& dense, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.5, 2.0), coin(0, 1);
  Normal t;
  t.rows = rows;
  t.cols = cols;
  t.a.assign(rows, std::vector<double>(cols, 0.0));
  for (int j = 0; j < cols; ++j) {
    const bool is_dense = std::find(dense.begin(), dense.end(), j) != dense.end();
    for (int i = 0; i < rows; ++i)
      if (is_dense ? coin(rng) < 0.8 : coin(rng) < 3.0 / rows) t.a[i][j] = (coin(rng) < 0.5 ? -1 : 1) * u(rng);
  }
  for (int i = 0; i < rows; ++i) t.a[i][(i * 7) % cols] = u(rng);  // no empty row
  t.theta.resize(cols + rows);
  for (double& v : t.theta) v = std::exp(4 * (coin(rng) - 0.5));
  t.sense.resize(rows);
  for (int i = 0; i < rows; ++i) t.sense[i] = "<>="[i % 3];
  t.dense_index.assign(cols, -1);
  for (int d = 0; d < static_cast<int>(dense.size()); ++d) {
    t.dense_index[dense[d]] = d;
    t.dense_column.push_back(dense[d]);
  }
  std::vector<int> id(rows), did(dense.size());
  std::iota(id.begin(), id.end(), 0);
  std::iota(did.begin(), did.end(), 0);
  t.build(id, did);
  return t;
}

// Factor over t's normal equations ordered by perm (node -> position; dense nodes
// may sit anywhere): analysed on the unpermuted view, then t rebuilt in factor order
// with its row positions. Returns the factor with tasks and values.
inline CholeskyFactor* normal_factor(SolverModel* model, Normal& t, const std::vector<int>& perm, int threads,
                                     bool blocks = false, int dense_rows = 0) {
  SolverEnv* env = model->Env;
  const int n = t.rows + t.view.NumDense;
  CholeskyFactor* f = nullptr;
  EXPECT_EQ(barfactor_create(env, 0, n, &f), 0);
  f->NumNormalRows = t.rows;
  f->MatrixMode = kFactorNormal;
  f->Threads = threads;
  f->Perm = env_ints(env, perm);
  f->DenseRows = dense_rows;
  EXPECT_EQ(barsymbolic_analyse(env, f, &t.view), 0);
  small_tasks(env, f, threads);
  std::vector<int> rows_at(t.rows), dense_at(t.view.NumDense);
  for (int i = 0; i < t.rows; ++i) rows_at[i] = f->Perm[i];
  for (int d = 0; d < t.view.NumDense; ++d) dense_at[d] = f->Perm[t.rows + d] - t.rows;
  t.build(rows_at, dense_at);
  EXPECT_EQ(barsymbolic_row_positions(env, t.rows, t.cols, t.view.ColStart, t.view.ColLen,
                                      t.view.RowIndex, t.view.RowStart, t.view.RowEnd,
                                      t.view.RowColIndex, t.row_pos.data()),
            0);
  if (blocks) {
    EXPECT_EQ(barblockinit_detect_blocks(env, f, &t.view), 0);
  }
  EXPECT_EQ(bar_alloc_factor_tasks(model, nullptr, f, nullptr), 0);
  EXPECT_EQ(barsymbolic_alloc_values(env, f), 0);
  return f;
}

// Largest entry of |L D L' - m| over the largest entry of m.
inline double reconstruction_error(const CholeskyFactor* f, const Dense& m) {
  const Dense l = factor_l(f);
  const int n = f->n;
  double err = 0, scale = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int k = 0; k <= j; ++k) s += l[i][k] * f->Pivots[k] * l[j][k];
      err = std::max(err, std::fabs(s - m[i][j]));
      scale = std::max(scale, std::fabs(m[i][j]));
    }
  return err / scale;
}

// A seeded vector of n entries in [-1, 1].
inline std::vector<double> seeded_vector(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> b(n);
  for (double& v : b) v = u(rng);
  return b;
}

// Solves with the factor in the caller's numbering.
inline std::vector<double> solve_in_caller_order(SolverModel* model, CholeskyFactor* f, const std::vector<double>& b) {
  std::vector<double> x(f->n);
  for (int i = 0; i < f->n; ++i) x[f->Perm[i]] = b[i];
  barlindriver_factor_solve(model, f, x.data(), x.data());
  std::vector<double> out(f->n);
  for (int i = 0; i < f->n; ++i) out[i] = x[f->Perm[i]];
  return out;
}

}  // namespace chol
