#pragma once
// Test support for the dual simplex: LPs built through the C interface, the dual run
// on the model's work area, and an independent check of the final basis: the basic
// solution and the multipliers recomputed by dense Gaussian elimination from the
// statuses alone, their feasibility, and the agreement with what the run reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/timer.h"
#include "simplex/duallp.h"
#include "simplex/lpini.h"
#include "simplex/work.h"

namespace dualtest {

// A started environment without console output.
struct Env {
  QRXenv* env = nullptr;
  Env() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    QRXsetintparam(env, "LogToConsole", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~Env() { QRXfreeenv(env); }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
};

// An LP in the caller's terms: min or max c'x subject to rows with senses, bounds.
struct LpData {
  int n = 0, m = 0;
  int sense = 1;  // 1 minimise, -1 maximise
  std::vector<double> obj, lb, ub, rhs;
  std::vector<char> rowSense;
  std::vector<std::vector<std::pair<int, double>>> cols;  // (row, value) per column
  double objCon = 0;

  int add_col(double c, double l, double u, std::vector<std::pair<int, double>> entries) {
    obj.push_back(c);
    lb.push_back(l);
    ub.push_back(u);
    cols.push_back(std::move(entries));
    return n++;
  }
  int add_row(char s, double b) {
    rowSense.push_back(s);
    rhs.push_back(b);
    return m++;
  }
  double a(int i, int j) const {
    double v = 0;
    for (auto [r, x] : cols[j])
      if (r == i) v += x;
    return v;
  }
};

// A model loaded from LpData, with its work area released at the end.
struct Model {
  QRXmodel* model = nullptr;
  std::string log;
  static int collect(char* msg, void* data) {
    static_cast<Model*>(data)->log += msg;
    return 0;
  }
  Model(QRXenv* env, const LpData& d) {
    std::vector<int> beg, len, ind;
    std::vector<double> val;
    for (int j = 0; j < d.n; ++j) {
      beg.push_back(static_cast<int>(ind.size()));
      len.push_back(static_cast<int>(d.cols[j].size()));
      for (auto [r, v] : d.cols[j]) {
        ind.push_back(r);
        val.push_back(v);
      }
    }
    beg.push_back(static_cast<int>(ind.size()));
    ind.push_back(0);
    val.push_back(0);
    std::vector<double> obj = d.obj, lb = d.lb, ub = d.ub, rhs = d.rhs;
    std::vector<char> sense = d.rowSense;
    obj.push_back(0);
    lb.push_back(0);
    ub.push_back(0);
    rhs.push_back(0);
    sense.push_back('<');
    EXPECT_EQ(QRXloadmodel(env, &model, "lp", d.n, d.m, d.sense, d.objCon, obj.data(), sense.data(), rhs.data(),
                           beg.data(), len.data(), ind.data(), val.data(), lb.data(), ub.data(), nullptr, nullptr,
                           nullptr),
              0);
    QRXsetlogcallbackfuncenv(QRXgetenv(model), &Model::collect, this);
  }
  ~Model() {
    if (model) {
      work_release(&model->Simplex);
      QRXfreemodel(model);
    }
  }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  QRXenv* env() const { return QRXgetenv(model); }
  SimplexWork* w() const { return work_model_simplex(model); }
};

// Outcome of a dual run.
struct Outcome {
  int rc = 0;
  int status = 0;
  int runs = 0;
  double obj = 0;     // in the caller's sense
  double iters = 0;
};

// Builds the work area (dual side) and runs the dual driver. The run loop that acts on
// a request to continue with the primal simplex is not in this build, so that request
// is answered here as the run loop will answer it without a primal simplex: the dual
// runs again from the basis it left (at most `reruns` times).
inline Outcome run_dual(Model& md, int reruns = 0, bool build = true) {
  Outcome out;
  double work = 0;
  if (build) {
    out.rc = lpini_build_work(md.model, 1, &work);
    if (out.rc) return out;
  }
  WorkTimer timer;
  timer_init(&timer, 0);
  SimplexWork* w = md.w();
  for (;;) {
    ++out.runs;
    out.rc = sopt_dispatch_dual(md.model, &timer);
    if (out.rc) break;
    if (w->Status == -1002) {
      int side = 1;
      out.rc = lpini_switch_to_quad(*w, &side);
      if (out.rc) break;
      continue;
    }
    if (w->Status != -1004 || out.runs > reruns) break;
    w->Status = 1;
  }
  out.status = w->Status;
  out.obj = w->DataSense * w->ObjValue;
  out.iters = w->Iters + w->PriorIters;
  return out;
}

// Dense LU with partial pivoting of a square matrix (row-major), for the checks.
struct Dense {
  int m;
  std::vector<double> a;
  std::vector<int> perm;
  bool singular = false;
  Dense(std::vector<double> mat, int m_) : m(m_), a(std::move(mat)), perm(m_) {
    for (int i = 0; i < m; ++i) perm[i] = i;
    for (int k = 0; k < m; ++k) {
      int p = k;
      for (int i = k + 1; i < m; ++i)
        if (std::fabs(at(i, k)) > std::fabs(at(p, k))) p = i;
      if (std::fabs(at(p, k)) < 1e-12) {
        singular = true;
        return;
      }
      if (p != k) {
        for (int j = 0; j < m; ++j) std::swap(at(k, j), at(p, j));
        std::swap(perm[k], perm[p]);
      }
      for (int i = k + 1; i < m; ++i) {
        const double l = at(i, k) / at(k, k);
        at(i, k) = l;
        for (int j = k + 1; j < m; ++j) at(i, j) -= l * at(k, j);
      }
    }
  }
  double& at(int i, int j) { return a[static_cast<std::size_t>(i) * m + j]; }
  std::vector<double> solve(const std::vector<double>& b) {
    std::vector<double> x(m);
    for (int i = 0; i < m; ++i) x[i] = b[perm[i]];
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < i; ++j) x[i] -= at(i, j) * x[j];
    for (int i = m - 1; i >= 0; --i) {
      for (int j = i + 1; j < m; ++j) x[i] -= at(i, j) * x[j];
      x[i] /= at(i, i);
    }
    return x;
  }
  std::vector<double> solve_transposed(const std::vector<double>& b) {
    std::vector<double> z(b);
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < i; ++j) z[i] -= at(j, i) * z[j];
      z[i] /= at(i, i);
    }
    for (int i = m - 1; i >= 0; --i)
      for (int j = i + 1; j < m; ++j) z[i] -= at(j, i) * z[j];
    std::vector<double> x(m);
    for (int i = 0; i < m; ++i) x[perm[i]] = z[i];
    return x;
  }
};

// The work area runs on the scaled data, where a column bounded only above is stored
// negated: its status at the stored lower bound is the caller's upper bound and the
// other way round.
inline bool col_negated(const SimplexWork& w, int j) {
  const ModelData* d = w.OwnerModel ? w.OwnerModel->Data : nullptr;
  return j < w.Cols && d && d->NegatedCols == 1 && d->ColNegated && d->ColNegated[j] == 1;
}
inline int user_status(const SimplexWork& w, int k) {
  const int s = w.VarStatus[k];
  if (!col_negated(w, k)) return s;
  switch (s) {
    case -1: return -2;
    case -2: return -1;
    case -4: return -5;
    case -5: return -4;
    default: return s;
  }
}

// The final basis of a work area checked independently in the caller's data with the
// stored row signs (rows of sense '>' negated, a maximisation's objective negated): the
// basic solution from the statuses, its primal feasibility, the multipliers, dual
// feasibility of every nonbasic variable, and the objective. x (n) and pi (m) are
// returned in the caller's terms (pi the duals of the caller's rows, as for a
// minimisation of the caller's sense).
struct Check {
  bool ok = true;
  std::string why;
  double obj = 0;
  std::vector<double> x, pi, rc;
  std::vector<int> vbasis, cbasis;  // 0 basic, -1 lower, -2 upper, -3 superbasic
};

inline Check check_basis(const LpData& d, const SimplexWork& w, double tol = 1e-6) {
  Check c;
  const int n = d.n, m = d.m;
  auto fail = [&](const std::string& s) {
    if (c.ok) c.why = s;
    c.ok = false;
  };
  // Stored form: the row sign of '>' rows and the objective sign of a maximisation.
  std::vector<double> rs(m), lo(n + m), up(n + m), cost(n + m, 0.0);
  for (int i = 0; i < m; ++i) rs[i] = d.rowSense[i] == '>' ? -1.0 : 1.0;
  for (int j = 0; j < n; ++j) {
    lo[j] = d.lb[j] <= -1e20 ? -1e30 : d.lb[j];
    up[j] = d.ub[j] >= 1e20 ? 1e30 : d.ub[j];
    cost[j] = d.sense * d.obj[j];
  }
  for (int i = 0; i < m; ++i) {
    lo[n + i] = 0;
    up[n + i] = d.rowSense[i] == '=' ? 0 : 1e30;
  }
  auto col = [&](int k, int i) { return k < n ? rs[i] * d.a(i, k) : (k - n == i ? 1.0 : 0.0); };
  std::vector<int> basic;
  std::vector<double> x(n + m, 0.0);
  for (int k = 0; k < n + m; ++k) {
    const int s = user_status(w, k);
    if (s >= 0) {
      basic.push_back(k);
    } else if (s == -1 || s == -4) {
      x[k] = lo[k];
    } else if (s == -2 || s == -5) {
      x[k] = up[k];
    } else if (s == -3) {
      x[k] = 0;
    } else {
      fail("status code " + std::to_string(s));
    }
    if (s < 0 && std::fabs(x[k]) >= 1e30) fail("nonbasic variable on an infinite bound");
  }
  if (static_cast<int>(basic.size()) != m) {
    fail("basis size " + std::to_string(basic.size()));
    return c;
  }
  std::vector<double> B(static_cast<std::size_t>(m) * m), Bt(static_cast<std::size_t>(m) * m);
  for (int p = 0; p < m; ++p)
    for (int i = 0; i < m; ++i) B[static_cast<std::size_t>(i) * m + p] = col(basic[p], i);
  Dense lu(B, m);
  if (m > 0 && lu.singular) {
    fail("singular basis");
    return c;
  }
  std::vector<double> r(m);
  for (int i = 0; i < m; ++i) {
    r[i] = rs[i] * d.rhs[i];
    for (int k = 0; k < n + m; ++k)
      if (user_status(w, k) < 0 && x[k] != 0) r[i] -= col(k, i) * x[k];
  }
  std::vector<double> xb = m > 0 ? lu.solve(r) : std::vector<double>{};
  for (int p = 0; p < m; ++p) x[basic[p]] = xb[p];
  for (int k = 0; k < n + m; ++k) {
    const double scale = 1 + std::fabs(x[k]);
    if (x[k] < lo[k] - tol * scale || x[k] > up[k] + tol * scale)
      fail("primal infeasible variable " + std::to_string(k) + " value " + std::to_string(x[k]));
  }
  std::vector<double> cb(m);
  for (int p = 0; p < m; ++p) cb[p] = cost[basic[p]];
  std::vector<double> y = m > 0 ? lu.solve_transposed(cb) : std::vector<double>{};
  std::vector<double> dj(n + m);
  double cmax = 1;
  for (int k = 0; k < n + m; ++k) cmax = std::max(cmax, std::fabs(cost[k]));
  for (int k = 0; k < n + m; ++k) {
    double v = cost[k];
    for (int i = 0; i < m; ++i) v -= col(k, i) * y[i];
    dj[k] = v;
    const int s = user_status(w, k);
    const double t = tol * cmax;
    if (s >= 0 || lo[k] == up[k]) continue;
    if ((s == -1 && v < -t) || (s == -2 && v > t) || (s == -3 && std::fabs(v) > t))
      fail("dual infeasible variable " + std::to_string(k) + " d " + std::to_string(v));
  }
  double obj = 0;
  for (int j = 0; j < n; ++j) obj += cost[j] * x[j];
  c.obj = d.sense * obj + d.objCon;
  c.x.assign(x.begin(), x.begin() + n);
  c.pi.resize(m);
  for (int i = 0; i < m; ++i) c.pi[i] = d.sense * rs[i] * y[i];
  c.rc.resize(n);
  for (int j = 0; j < n; ++j) c.rc[j] = d.sense * dj[j];
  for (int j = 0; j < n; ++j) {
    const int s = user_status(w, j);
    c.vbasis.push_back(s >= 0 ? 0 : (s == -4 ? -1 : (s == -5 ? -2 : s)));
  }
  for (int i = 0; i < m; ++i) {
    const int s = user_status(w, n + i);
    c.cbasis.push_back(s >= 0 ? 0 : -1);
  }
  return c;
}

// Infeasibility proof from the row of the basis inverse at which the run stopped
// (LeaveRow): with rho = e_r' B^-1 every point of [A I] x = b satisfies
// sum_k (rho'a_k) x_k = rho'b; when rho'b lies outside the range that the bounds allow
// for the left side, no point is feasible. Computed densely from the statuses alone.
inline bool proves_infeasible(const LpData& d, const SimplexWork& w, std::string* why) {
  const int n = d.n, m = d.m, r = w.LeaveRow;
  // The primal ends infeasible with its phase-one costs (-1 below a lower bound, +1
  // above an upper one) on the final basis; the dual with the leaving row.
  const bool primal = w.Side == 0 && w.BasicBoundCode && (w.PrimalPricingD || w.PrimalPricingQ);
  std::vector<double> er(m, 0.0);
  if (primal) {
    // The costs belong to the stored variables: in the caller's terms a basic column
    // weighs 1 / its scale (negated when the column is stored negated), a logical its
    // row's scale, so that the row below is the run's own proof in the caller's units.
    const ModelData* md = w.OwnerModel ? w.OwnerModel->Data : nullptr;
    std::vector<int> head(m, -1);
    for (int k = 0; k < n + m; ++k)
      if (w.VarStatus[k] >= 0 && w.VarStatus[k] < m) head[w.VarStatus[k]] = k;
    for (int p = 0; p < m; ++p) {
      const char c = w.BasicBoundCode[p];
      er[p] = c == 'B' ? 1.0 : (c == 'A' || c == 'C' ? -1.0 : 0.0);
      const int k = head[p];
      if (k < 0) continue;
      if (md && md->ColScale) er[p] *= k < n ? 1.0 / md->ColScale[k] : md->RowScale[k - n];
      if (col_negated(w, k)) er[p] = -er[p];
    }
  } else if (r < 0 || r >= m) {
    *why = "no leaving row";
    return false;
  } else {
    er[r] = 1;
  }
  std::vector<double> rs(m);
  for (int i = 0; i < m; ++i) rs[i] = d.rowSense[i] == '>' ? -1.0 : 1.0;
  auto col = [&](int k, int i) { return k < n ? rs[i] * d.a(i, k) : (k - n == i ? 1.0 : 0.0); };
  std::vector<int> basic(m, -1);
  for (int k = 0; k < n + m; ++k)
    if (w.VarStatus[k] >= 0 && w.VarStatus[k] < m) basic[w.VarStatus[k]] = k;
  std::vector<double> B(static_cast<std::size_t>(m) * m);
  for (int p = 0; p < m; ++p) {
    if (basic[p] < 0) {
      *why = "incomplete basis";
      return false;
    }
    for (int i = 0; i < m; ++i) B[static_cast<std::size_t>(i) * m + p] = col(basic[p], i);
  }
  Dense lu(B, m);
  if (lu.singular) {
    *why = "singular basis";
    return false;
  }
  const std::vector<double> rho = lu.solve_transposed(er);
  double rhs = 0, lo = 0, hi = 0, mag = 1;
  for (int i = 0; i < m; ++i) rhs += rho[i] * rs[i] * d.rhs[i];
  for (int k = 0; k < n + m; ++k) {
    double g = 0;
    for (int i = 0; i < m; ++i) g += rho[i] * col(k, i);
    if (std::fabs(g) < 1e-12) continue;
    const double l = k < n ? (d.lb[k] <= -1e20 ? -1e300 : d.lb[k]) : 0.0;
    const double u = k < n ? (d.ub[k] >= 1e20 ? 1e300 : d.ub[k]) : (d.rowSense[k - n] == '=' ? 0.0 : 1e300);
    lo += g > 0 ? g * l : g * u;
    hi += g > 0 ? g * u : g * l;
    mag = std::max(mag, std::fabs(g));
  }
  const double tol = 1e-7 * mag * (1 + std::fabs(rhs));
  if (rhs < lo - tol || rhs > hi + tol) return true;
  *why = "rho'b " + std::to_string(rhs) + " within [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
  return false;
}

// The values the run itself holds for the structural columns, taken back to the
// caller's units through the column scale and the negation. `fromLower`: basic values
// are held as the distance from a finite lower bound (the primal side).
template <class Real>
std::vector<double> run_values(const SimplexWork& w, bool fromLower = false) {
  SimplexWork& ww = const_cast<SimplexWork&>(w);
  const Real* xb = ww.bank<Real>().BasicValue;
  std::vector<double> x(w.Cols);
  for (int j = 0; j < w.Cols; ++j) {
    const int s = w.VarStatus[j];
    if (s >= 0) {
      x[j] = static_cast<double>(xb[s]);
      if (fromLower && w.Lower[j] > -w.InfBound) x[j] += w.Lower[j];
    } else if (s == -1 || s == -4) {
      x[j] = w.Lower[j];
    } else if (s == -2 || s == -5) {
      x[j] = w.Upper[j];
    }
    if (w.ColScale) x[j] *= w.ColScale[j];
    if (col_negated(w, j)) x[j] = -x[j];
  }
  return x;
}

}  // namespace dualtest

namespace dualtest {

// A random LP that is feasible (a point x0 satisfies it) and bounded (every variable
// without a finite bound on one side meets a row that bounds it on that side). Columns
// are boxed, half-bounded, free or fixed; rows '<', '>' and '='.
inline LpData random_lp(unsigned seed, int m, int n, double density) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> U(0, 1);
  LpData d;
  d.sense = U(g) < 0.5 ? 1 : -1;
  std::vector<double> x0(n);
  std::vector<int> kind(n);
  for (int j = 0; j < n; ++j) {
    const double r = U(g);
    double l, u;
    if (r < 0.55) {
      kind[j] = 0;
      l = -5 * U(g);
      u = l + 0.5 + 10 * U(g);
      x0[j] = l + (u - l) * U(g);
    } else if (r < 0.72) {
      kind[j] = 1;
      l = -2 * U(g);
      u = 1e30;
      x0[j] = l + 3 * U(g);
    } else if (r < 0.82) {
      kind[j] = 2;
      u = 4 * U(g);
      l = -1e30;
      x0[j] = u - 3 * U(g);
    } else if (r < 0.88) {
      kind[j] = 3;
      l = u = std::round(4 * U(g)) - 2;
      x0[j] = l;
    } else {
      kind[j] = 4;
      l = -1e30;
      u = 1e30;
      x0[j] = 6 * U(g) - 3;
    }
    // Round start values and costs so that degenerate vertices occur.
    d.add_col(std::round(20 * U(g) - 10) / 2, l, u, {});
    d.lb[j] = l;
    d.ub[j] = u;
  }
  auto coef = [&]() {
    double v = 0.1 + U(g);
    if (U(g) < 0.3) v = std::round(v * 2);
    return U(g) < 0.5 ? -v : v;
  };
  std::vector<std::vector<std::pair<int, double>>> rows;
  for (int i = 0; i < m; ++i) {
    std::vector<std::pair<int, double>> row;
    for (int j = 0; j < n; ++j)
      if (U(g) < density) row.push_back({j, coef()});
    if (row.empty()) row.push_back({static_cast<int>(g() % static_cast<unsigned>(n)), coef()});
    rows.push_back(row);
  }
  // Rows that bound the half-bounded and free columns.
  for (int j = 0; j < n; ++j) {
    if (kind[j] == 0 || kind[j] == 3) continue;
    for (int side = 0; side < 2; ++side) {
      if ((kind[j] == 1 && side == 1) || (kind[j] == 2 && side == 0)) continue;
      std::vector<std::pair<int, double>> row{{j, side == 0 ? 1.0 : -1.0}};
      for (int t = 0; t < 2; ++t) {
        const int k = static_cast<int>(g() % static_cast<unsigned>(n));
        bool seen = k == j || kind[k] != 0;
        for (auto [q, v] : row) seen = seen || q == k;
        if (!seen) row.push_back({k, coef()});
      }
      rows.push_back(row);
      rows.back().push_back({-1, 0});  // marks a bounding row
    }
  }
  for (auto& row : rows) {
    const bool bounding = row.back().first == -1;
    if (bounding) row.pop_back();
    double act = 0;
    for (auto [j, v] : row) act += v * x0[j];
    const double r = U(g);
    char s;
    double b;
    if (bounding) {
      s = '<';
      b = act + 5 + 10 * U(g);
    } else if (r < 0.35) {
      s = '<';
      b = act + (U(g) < 0.4 ? 0 : 2 * U(g));
    } else if (r < 0.7) {
      s = '>';
      b = act - (U(g) < 0.4 ? 0 : 2 * U(g));
    } else {
      s = '=';
      b = act;
    }
    const int i = d.add_row(s, b);
    for (auto [j, v] : row) d.cols[j].push_back({i, v});
  }
  return d;
}

inline constexpr double kHandInf = 1e30;

// Hand-worked LPs that both simplex drivers solve.

// min -x1 - 2x2  s.t. x1 + x2 <= 3, x1 - x2 >= -1, 0 <= x1 <= 2, 0 <= x2 <= 5.
// Both rows are tight at (1, 2); B'y = c gives y = (-1.5, 0.5).
inline LpData boxed() {
  LpData d;
  const int r0 = d.add_row('<', 3), r1 = d.add_row('>', -1);
  d.add_col(-1, 0, 2, {{r0, 1}, {r1, 1}});
  d.add_col(-2, 0, 5, {{r0, 1}, {r1, -1}});
  return d;
}

// min 2x1 + x2 + x3 + 3x4  s.t. x1 + x2 + x3 = 10, x1 - x2 >= 2, x3 + x4 <= 4,
// 0 <= x1 <= 8, x2 >= 0, x3 free, x4 fixed at 1. Eliminating x3 leaves min x1 + 13 with
// x1 >= 2 + x2 and x1 >= 7 - x2: x = (4.5, 2.5, 3, 1), objective 17.5; y = (1.5, 0.5,
// -0.5) and the fixed column's reduced cost 3 - y2 = 3.5.
inline LpData free_and_fixed() {
  LpData d;
  const int r0 = d.add_row('=', 10), r1 = d.add_row('>', 2), r2 = d.add_row('<', 4);
  d.add_col(2, 0, 8, {{r0, 1}, {r1, 1}});
  d.add_col(1, 0, kHandInf, {{r0, 1}, {r1, -1}});
  d.add_col(1, -kHandInf, kHandInf, {{r0, 1}, {r2, 1}});
  d.add_col(3, 1, 1, {{r2, 1}});
  return d;
}

// max x1 + x2 + x3  s.t. x1 + 2x2 <= 4, 2x1 + x2 <= 4, x1 + x2 <= 8/3, 0 <= x3 <= 2
// (x3 in no row). Three rows meet at (4/3, 4/3): a degenerate vertex, duals not unique;
// x3 rests at its upper bound. Objective 8/3 + 2.
inline LpData degenerate() {
  LpData d;
  d.sense = -1;
  const int r0 = d.add_row('<', 4), r1 = d.add_row('<', 4), r2 = d.add_row('<', 8.0 / 3);
  d.add_col(1, 0, kHandInf, {{r0, 1}, {r1, 2}, {r2, 1}});
  d.add_col(1, 0, kHandInf, {{r0, 2}, {r1, 1}, {r2, 1}});
  d.add_col(1, 0, 2, {});
  return d;
}

// min x1 + 2x2  s.t. x1 + x2 >= -3, x2 - x1 >= -1, x1 >= -5, x2 <= 4 (no lower bound).
// x2 = max(-3 - x1, x1 - 1) gives the optimum at x1 = -1: x = (-1, -2), objective -5,
// y = (1.5, 0.5). x2 starts on its infinite lower bound.
inline LpData upper_only() {
  LpData d;
  const int r0 = d.add_row('>', -3), r1 = d.add_row('>', -1);
  d.add_col(1, -5, kHandInf, {{r0, 1}, {r1, -1}});
  d.add_col(2, -kHandInf, 4, {{r0, 1}, {r1, 1}});
  return d;
}

// max -x1 + 0 x2  s.t. x1 + x2 = 1, x1 - x2 = 3, both free: x = (2, -1), objective -2,
// y = (-0.5, -0.5) as duals of the maximisation.
inline LpData all_free() {
  LpData d;
  d.sense = -1;
  const int r0 = d.add_row('=', 1), r1 = d.add_row('=', 3);
  d.add_col(-1, -kHandInf, kHandInf, {{r0, 1}, {r1, 1}});
  d.add_col(0, -kHandInf, kHandInf, {{r0, 1}, {r1, -1}});
  return d;
}

// A tiny boxed LP with small integer data, often degenerate: the box vertex x0 meets
// every row, tightly or with a small slack; 2 + seed % nSpan columns, 1 + seed % mSpan
// rows.
inline LpData integer_lp(unsigned seed, int nSpan, int mSpan) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int> small(-3, 3);
  LpData d;
  d.sense = seed % 2 ? 1 : -1;
  const int n = 2 + static_cast<int>(seed % nSpan), m = 1 + static_cast<int>(seed % mSpan);
  std::vector<double> x0(n);
  for (int j = 0; j < n; ++j) {
    const double l = small(g), u = l + 1 + (g() % 4);
    x0[j] = l + (g() % 2 ? 0 : u - l);
    d.add_col(small(g), l, u, {});
  }
  for (int i = 0; i < m; ++i) {
    double act = 0;
    std::vector<std::pair<int, double>> row;
    for (int j = 0; j < n; ++j)
      if (int v = small(g)) {
        row.push_back({j, v});
        act += v * x0[j];
      }
    const char s = "<>="[g() % 3];
    const int r = d.add_row(s, s == '=' ? act : (s == '<' ? act + g() % 3 : act - g() % 3));
    for (auto [j, v] : row) d.cols[j].push_back({r, v});
  }
  return d;
}

// Models without rows or without columns, whose bounds alone decide, with the status
// and objective they must end with.
struct EdgeCase {
  const char* name;
  LpData d;
  int status;
  double obj;
};
inline std::vector<EdgeCase> edge_cases() {
  constexpr double kInf = 1e30;
  std::vector<EdgeCase> cases;
  {
    LpData d;  // min -x1 + 2x2 + 0x3, x1 <= 4, x2 >= -3, x3 free: -4 - 6
    d.add_col(-1, 0, 4, {});
    d.add_col(2, -3, 5, {});
    d.add_col(0, -kInf, kInf, {});
    cases.push_back(EdgeCase{"bounds_only", d, 2, -10});
  }
  {
    LpData d;  // min -x, x >= 0
    d.add_col(-1, 0, kInf, {});
    cases.push_back(EdgeCase{"unbounded_column", d, 5, 0});
  }
  {
    LpData d;  // 0 <= 3 and 0 = 0
    d.add_row('<', 3);
    d.add_row('=', 0);
    cases.push_back(EdgeCase{"empty_rows", d, 2, 0});
  }
  {
    LpData d;  // 0 = 1
    d.add_row('=', 1);
    cases.push_back(EdgeCase{"contradiction", d, 3, 0});
  }
  return cases;
}

}  // namespace dualtest
