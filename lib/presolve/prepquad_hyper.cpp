// Closed-form solve of the one-row model
//   min c'x  s.t.  a'x <= b (a >= 0),  x_i x_j >= k (k >= 0),  x >= 0,  c > 0.
// A pair (x, y) with x y >= k costs c_x x + c_y k / x, least at x = sqrt(c_y k / c_x).
// Pairs that meet the row share its multiplier lambda: x(lambda) = sqrt(B / (c + lambda a))
// with B = c_y k; lambda is found by Newton steps on a'x(lambda) = b, which start left of
// the root of a decreasing convex function and so rise monotonically to it.
#include <cmath>
#include <vector>

#include "presolve/prepquad_pass.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kNoRole = -1;
constexpr int kSecond = -2;
// Costs, scales and row coefficients below this make the Newton solve unreliable.
constexpr double kTiny = 1e-13;
constexpr int kNewtonSteps = 200;
constexpr std::uint32_t kQcFlags = kColQrowQuad | kColQrowLin;

struct Entry {
  int col;
  double a;
};

// The live entries of row r in either storage form.
void row_entries(const PresolveWork* w, int r, EnvVector<Entry>* out) {
  if (w->compressed_only) {
    for (std::int64_t q = w->crow_start[r]; q < w->crow_start[r] + std::max(0, w->crow_len[r]); ++q)
      if (w->crow_col[q] >= 0 && w->col_len[w->crow_col[q]] >= 0) out->push_back({w->crow_col[q], w->crow_val[q]});
    return;
  }
  for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row)
    if (e->col >= 0) out->push_back({e->col, e->value});
}

}  // namespace

int prepquad_solve_hyperbolic_model(SolverEnv* env, PresolveWork* w) {
  const int n = w->num_cols;
  const QuadTols tol = prepquad_tols(env, w);
  int row = -1;
  for (int r = 0; r < w->num_rows && row < 0; ++r)
    if (w->row_len[r] >= 1) row = r;
  if (row < 0 || w->sense[row] == '=') return 0;
  double work = 0;
  for (int j = 0; j < n; ++j) {
    if (w->col_len[j] < 0) continue;
    work += 5;
    if (!(w->obj[j] >= 1e-10) || (w->col_flags[j] & ~kQcFlags) || std::fabs(w->lb[j]) > 1e-10 || w->ub[j] < tol.inf) {
      prepwork_add_work(w, work);
      return 0;
    }
  }
  EnvBuffer<int> partner;
  EnvBuffer<double> kval;
  if (!partner.alloc_zeroed(env, static_cast<std::size_t>(n)) || !kval.alloc_zeroed(env, static_cast<std::size_t>(n)))
    return kOutOfMemory;
  for (int j = 0; j < n; ++j) partner[j] = kNoRole;
  for (int i = 0; i < w->num_quad_rows; ++i) {
    work += 10;
    const int q0 = w->qrow_quad_begin[i], nq = w->qrow_quad_end[i] - q0;
    if (w->qrow_lin_end[i] != w->qrow_lin_begin[i]) return 0;
    if (nq == 0) continue;
    const int c1 = w->qrow_quad_col1[q0], c2 = w->qrow_quad_col2[q0];
    const double v = w->qrow_quad_val[q0];
    if (nq != 1 || c1 == c2 || v > -1e-10 || w->qrow_rhs[i] > 0) return 0;
    if (partner[c1] != kNoRole || partner[c2] != kNoRole) return 0;
    if (w->col_len[c1] > 0 && w->col_len[c2] > 0) return 0;
    const int x = w->col_len[c2] > 0 ? c2 : c1, y = x == c1 ? c2 : c1;
    partner[x] = y;
    partner[y] = kSecond;
    kval[x] = w->qrow_rhs[i] / v;
  }
  EnvVector<Entry> entries{EnvAllocator<Entry>(env)};
  row_entries(w, row, &entries);
  for (const Entry& e : entries)
    if (e.a < 0) return 0;
  work += 2.0 * entries.size();

  auto fix = [&](int j, double v) {
    w->col_flags[j] = 0;
    return prepquad_fix_column(env, w, j, v);
  };
  // Pairs and lone columns outside the row.
  for (int j = 0; j < n; ++j) {
    if (w->col_len[j] != 0 || partner[j] == kSecond) continue;
    work += 5;
    if (partner[j] == kNoRole) {
      if (int rc = fix(j, w->lb[j]); rc != 0) return rc;
      continue;
    }
    const int y = partner[j];
    const double k = kval[j];
    double xv = w->lb[j], yv = w->lb[y];
    if (k > kTiny) {
      xv = std::sqrt(w->obj[y] * k / w->obj[j]);
      yv = k / xv;
    }
    if (int rc = fix(j, xv); rc != 0) return rc;
    if (int rc = fix(y, yv); rc != 0) return rc;
  }
  // Columns of the row: lone ones go to 0, anchors share the row's multiplier.
  struct Anchor {
    int col;
    double c, B, a, x;
  };
  EnvVector<Anchor> anchors{EnvAllocator<Anchor>(env)};
  bool give_up = false;
  for (const Entry& e : entries) {
    work += 10;
    if (partner[e.col] == kNoRole) {
      if (int rc = fix(e.col, 0.0); rc != 0) return rc;
    } else if (partner[e.col] >= 0) {
      const Anchor an{e.col, w->obj[e.col], w->obj[partner[e.col]] * kval[e.col], e.a, 0.0};
      if (an.c < kTiny || an.B < kTiny || an.a < kTiny) give_up = true;
      anchors.push_back(an);
    }
  }
  const double b = w->rhs[row];
  auto evaluate = [&](double lambda) {
    double s = 0;
    for (Anchor& m : anchors) {
      m.x = std::sqrt(m.B / (m.c + lambda * m.a));
      s += m.a * m.x;
    }
    return s;
  };
  if (!give_up) {
    double lambda = 0;
    double s = evaluate(lambda);
    work += 10.0 * anchors.size();
    if (s >= b + tol.feas) {
      give_up = true;
      for (int step = 0; step < kNewtonSteps; ++step) {
        double deriv = 0;
        for (const Anchor& m : anchors) deriv -= 0.5 * m.a * m.a * m.x * m.x * m.x / m.B;
        lambda -= (s - b) / deriv;
        s = evaluate(lambda);
        work += 17.0 * anchors.size();
        if (s - b < tol.feas) {
          give_up = false;
          break;
        }
      }
    }
  }
  if (!give_up) {
    for (const Anchor& m : anchors) {
      const int y = partner[m.col];
      const double k = kval[m.col];
      if (int rc = fix(m.col, m.x); rc != 0) return rc;
      if (int rc = fix(y, k / m.x); rc != 0) return rc;
      work += 6;
    }
    if (w->row_len[row] == 0) {
      w->row_len[row] = -2;
      ++w->removed_rows;
    }
  }
  // Every QC whose columns are now settled is dropped.
  for (int i = 0; i < w->num_quad_rows; ++i) {
    const int q0 = w->qrow_quad_begin[i];
    if (w->qrow_quad_end[i] == q0) continue;
    work += 3;
    const int c1 = w->qrow_quad_col1[q0], c2 = w->qrow_quad_col2[q0];
    if (w->ub[c1] - w->lb[c1] < kQuadFixedRange && w->ub[c2] - w->lb[c2] < kQuadFixedRange)
      prepquad_empty_qconstr(w, i, 1);
  }
  prepwork_add_work(w, work);
  return 0;
}
