#pragma once
// The harness the cut tests share.
//
// TestMip: a small model in plain vectors. CutHarness: the model loaded through the
// public interface with a MIP state of its own (global domain, types, levels from the
// parameters), a continuous copy as its LP relaxation, and a node whose result holds
// the LP point (values, then row slacks), the reduced costs and the fractional list;
// the node collects the cuts the separators add. run_rounds() is the cut loop the root
// will run: solve the LP, run a pass, add the cuts as rows, solve again.
//
// The oracle: enumerate_integer_points() lists the integer assignments of the integer
// columns within their bounds; max_violation() is the largest violation of a cut over
// the feasible set (brute force for pure integer models, one LP per integer assignment
// for mixed ones).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "alloc_budget.h"
#include "cuts/cut.h"
#include "mip/standin_sideeffect.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/meter.h"
#include "runtime/timer.h"

namespace cutharness {

struct TestMip {
  std::string name;
  int sense = QRX_MINIMIZE;
  std::vector<double> obj, lb, ub;
  std::string types;                               // 'B', 'I', 'C' per column
  std::vector<std::vector<std::pair<int, double>>> rows;
  std::string row_sense;
  std::vector<double> rhs;
  std::vector<std::pair<int, std::vector<int>>> sos;  // type, members (weights 1, 2, ...)

  int n() const { return static_cast<int>(obj.size()); }
  int m() const { return static_cast<int>(rows.size()); }
  int add_col(double c, double l, double u, char t) {
    obj.push_back(c);
    lb.push_back(l);
    ub.push_back(u);
    types.push_back(t);
    return n() - 1;
  }
  void add_row(std::vector<std::pair<int, double>> r, char s, double b) {
    rows.push_back(std::move(r));
    row_sense.push_back(s);
    rhs.push_back(b);
  }
  bool pure_integer() const { return types.find('C') == std::string::npos; }
};

struct Cut {
  std::vector<int> ind;
  std::vector<double> val;
  char sense;
  double rhs;
  int type;
  int rank;
};

// Loads m column-wise through the public interface (types NULL: continuous).
inline QRXmodel* load(QRXenv* env, const TestMip& t, bool with_types) {
  const int n = t.n();
  std::vector<std::vector<std::pair<int, double>>> cols(static_cast<std::size_t>(n));
  for (int i = 0; i < t.m(); ++i)
    for (auto [j, a] : t.rows[static_cast<std::size_t>(i)]) cols[static_cast<std::size_t>(j)].push_back({i, a});
  std::vector<int> beg, len, ind;
  std::vector<double> val;
  for (auto& c : cols) {
    beg.push_back(static_cast<int>(ind.size()));
    len.push_back(static_cast<int>(c.size()));
    for (auto [i, a] : c) {
      ind.push_back(i);
      val.push_back(a);
    }
  }
  std::string rs = t.row_sense;
  std::vector<double> obj = t.obj, lb = t.lb, ub = t.ub, rhs = t.rhs;
  std::string ty = t.types;
  QRXmodel* model = nullptr;
  EXPECT_EQ(QRXloadmodel(env, &model, t.name.c_str(), n, t.m(), t.sense, 0.0, obj.data(), rs.data(), rhs.data(),
                         beg.data(), len.data(), ind.data(), val.data(), lb.data(), ub.data(),
                         with_types ? ty.data() : nullptr, nullptr, nullptr),
            0);
  return model;
}

inline double activity(const std::vector<int>& ind, const std::vector<double>& val, const double* x) {
  double a = 0;
  for (std::size_t k = 0; k < ind.size(); ++k) a += val[k] * x[ind[k]];
  return a;
}

// A model file read through the public interface, as a TestMip.
inline TestMip from_file(QRXenv* env, const std::string& path) {
  TestMip t;
  QRXmodel* model = nullptr;
  EXPECT_EQ(QRXreadmodel(env, path.c_str(), &model), 0);
  if (!model) return t;
  int n = 0, m = 0, nz = 0;
  EXPECT_EQ(QRXgetintattr(model, "NumVars", &n), 0);
  EXPECT_EQ(QRXgetintattr(model, "NumConstrs", &m), 0);
  EXPECT_EQ(QRXgetintattr(model, "ModelSense", &t.sense), 0);
  t.name = path.substr(path.find_last_of('/') + 1);
  t.obj.resize(static_cast<std::size_t>(n));
  t.lb.resize(static_cast<std::size_t>(n));
  t.ub.resize(static_cast<std::size_t>(n));
  t.types.assign(static_cast<std::size_t>(n), 'C');
  t.row_sense.assign(static_cast<std::size_t>(m), '<');
  t.rhs.resize(static_cast<std::size_t>(m));
  EXPECT_EQ(QRXgetdblattrarray(model, "Obj", 0, n, t.obj.data()), 0);
  EXPECT_EQ(QRXgetdblattrarray(model, "LB", 0, n, t.lb.data()), 0);
  EXPECT_EQ(QRXgetdblattrarray(model, "UB", 0, n, t.ub.data()), 0);
  EXPECT_EQ(QRXgetcharattrarray(model, "VType", 0, n, t.types.data()), 0);
  EXPECT_EQ(QRXgetcharattrarray(model, "Sense", 0, m, t.row_sense.data()), 0);
  EXPECT_EQ(QRXgetdblattrarray(model, "RHS", 0, m, t.rhs.data()), 0);
  EXPECT_EQ(QRXgetconstrs(model, &nz, nullptr, nullptr, nullptr, 0, m), 0);
  std::vector<int> beg(static_cast<std::size_t>(m) + 1), ind(static_cast<std::size_t>(nz) + 1);
  std::vector<double> val(static_cast<std::size_t>(nz) + 1);
  EXPECT_EQ(QRXgetconstrs(model, &nz, beg.data(), ind.data(), val.data(), 0, m), 0);
  beg[static_cast<std::size_t>(m)] = nz;
  t.rows.resize(static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i)
    for (int k = beg[static_cast<std::size_t>(i)]; k < beg[static_cast<std::size_t>(i) + 1]; ++k)
      t.rows[static_cast<std::size_t>(i)].push_back({ind[static_cast<std::size_t>(k)], val[static_cast<std::size_t>(k)]});
  QRXfreemodel(model);
  return t;
}

// Calls f on every integer assignment of the integer columns within their bounds
// (continuous columns left at 0); integer bounds are rounded inwards.
inline void enumerate_integer_points(const TestMip& t, const std::function<void(const std::vector<double>&)>& f) {
  const int n = t.n();
  std::vector<int> ints;
  for (int j = 0; j < n; ++j)
    if (t.types[static_cast<std::size_t>(j)] != 'C') ints.push_back(j);
  std::vector<double> x(static_cast<std::size_t>(n), 0.0);
  std::function<void(std::size_t)> rec = [&](std::size_t k) {
    if (k == ints.size()) {
      f(x);
      return;
    }
    const int j = ints[k];
    const double lo = std::ceil(t.lb[static_cast<std::size_t>(j)] - 1e-9);
    const double hi = std::floor(t.ub[static_cast<std::size_t>(j)] + 1e-9);
    for (double v = lo; v <= hi; v += 1.0) {
      x[static_cast<std::size_t>(j)] = v;
      rec(k + 1);
    }
  };
  rec(0);
}

inline bool row_feasible(const TestMip& t, const std::vector<double>& x, double tol = 1e-9) {
  for (int i = 0; i < t.m(); ++i) {
    double a = 0, scale = 1 + std::fabs(t.rhs[static_cast<std::size_t>(i)]);
    for (auto [j, c] : t.rows[static_cast<std::size_t>(i)]) a += c * x[static_cast<std::size_t>(j)];
    const char s = t.row_sense[static_cast<std::size_t>(i)];
    const double r = t.rhs[static_cast<std::size_t>(i)];
    if ((s == '<' || s == '=') && a > r + tol * scale) return false;
    if ((s == '>' || s == '=') && a < r - tol * scale) return false;
  }
  return true;
}

// The oracle for mixed models: per integer assignment, the largest cut activity over
// the continuous part (an LP); pure models are checked point by point.
class Oracle {
 public:
  Oracle(QRXenv* env, const TestMip& t) : t_(t) {
    if (!t.pure_integer()) lp_ = load(env, t, false);
  }
  ~Oracle() {
    if (lp_) QRXfreemodel(lp_);
  }
  Oracle(const Oracle&) = delete;
  Oracle& operator=(const Oracle&) = delete;

  // Largest of (activity - rhs) / (1 + |rhs| + sum |a_j x_j|) over the feasible set;
  // with a finite obj_limit only over the points whose objective (minimisation form)
  // is below it by more than 1e-6 relative: those a cut made under an incumbent or a
  // cutoff of that value must keep.
  double max_relative_violation(const Cut& c, double obj_limit = std::numeric_limits<double>::infinity()) {
    double worst = -std::numeric_limits<double>::infinity();
    const bool limited = obj_limit < 1e99;
    const double below = obj_limit - 1e-6 * (1 + std::fabs(obj_limit));
    int limit_row = -1;
    if (limited && !t_.pure_integer()) {
      // The continuous part may only reach points better than the limit.
      std::vector<int> ind;
      std::vector<double> val;
      for (int j = 0; j < t_.n(); ++j)
        if (t_.obj[static_cast<std::size_t>(j)] != 0) {
          ind.push_back(j);
          val.push_back(t_.sense * t_.obj[static_cast<std::size_t>(j)]);
        }
      EXPECT_EQ(QRXaddconstr(lp_, static_cast<int>(ind.size()), ind.data(), val.data(), QRX_LESS_EQUAL, below,
                             nullptr),
                0);
      EXPECT_EQ(QRXupdatemodel(lp_), 0);
      limit_row = t_.m();
    }
    enumerate_integer_points(t_, [&](const std::vector<double>& x0) {
      std::vector<double> x = x0;
      if (t_.pure_integer()) {
        if (!row_feasible(t_, x)) return;
        if (limited && objective(x) >= below) return;
      } else if (!solve_continuous(c, &x)) {
        return;
      }
      const double a = activity(c.ind, c.val, x.data());
      double size = 1 + std::fabs(c.rhs);
      for (std::size_t k = 0; k < c.ind.size(); ++k) size += std::fabs(c.val[k] * x[c.ind[k]]);
      double v = (a - c.rhs) / size;
      if (c.sense == '=') v = std::fabs(a - c.rhs) / size;
      worst = std::max(worst, v);
    });
    if (limit_row >= 0) {
      EXPECT_EQ(QRXdelconstrs(lp_, 1, &limit_row), 0);
      EXPECT_EQ(QRXupdatemodel(lp_), 0);
    }
    return worst;
  }

  // The objective of x in minimisation form.
  double objective(const std::vector<double>& x) const {
    double obj = 0;
    for (int j = 0; j < t_.n(); ++j) obj += t_.sense * t_.obj[static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
    return obj;
  }

  // The best objective (minimisation form) over the feasible set; +inf when none.
  double optimum() {
    double best = std::numeric_limits<double>::infinity();
    enumerate_integer_points(t_, [&](const std::vector<double>& x0) {
      std::vector<double> x = x0;
      if (t_.pure_integer()) {
        if (!row_feasible(t_, x)) return;
      } else {
        Cut none{{}, {}, '<', 0, 0, 0};
        if (!solve_continuous(none, &x, true)) return;
      }
      best = std::min(best, objective(x));
    });
    return best;
  }

 private:
  // Fixes the integer columns at x's values and maximises the cut's activity (or, with
  // by_objective, minimises the model's objective) over the continuous columns; x gets
  // the maximiser. False when that LP is infeasible.
  bool solve_continuous(const Cut& c, std::vector<double>* x, bool by_objective = false) {
    const int n = t_.n();
    std::vector<double> lb = t_.lb, ub = t_.ub, obj(static_cast<std::size_t>(n), 0.0);
    for (int j = 0; j < n; ++j)
      if (t_.types[static_cast<std::size_t>(j)] != 'C') lb[static_cast<std::size_t>(j)] = ub[static_cast<std::size_t>(j)] = (*x)[static_cast<std::size_t>(j)];
    if (by_objective) {
      obj = t_.obj;
      EXPECT_EQ(QRXsetintattr(lp_, "ModelSense", t_.sense), 0);
    } else {
      for (std::size_t k = 0; k < c.ind.size(); ++k) obj[static_cast<std::size_t>(c.ind[k])] += c.val[k];
      EXPECT_EQ(QRXsetintattr(lp_, "ModelSense", QRX_MAXIMIZE), 0);
    }
    EXPECT_EQ(QRXsetdblattrarray(lp_, "LB", 0, n, lb.data()), 0);
    EXPECT_EQ(QRXsetdblattrarray(lp_, "UB", 0, n, ub.data()), 0);
    EXPECT_EQ(QRXsetdblattrarray(lp_, "Obj", 0, n, obj.data()), 0);
    EXPECT_EQ(QRXoptimize(lp_), 0);
    int status = 0;
    EXPECT_EQ(QRXgetintattr(lp_, "Status", &status), 0);
    if (status != 2) {
      EXPECT_NE(status, 5) << "unbounded cut activity";
      return false;
    }
    EXPECT_EQ(QRXgetdblattrarray(lp_, "X", 0, n, x->data()), 0);
    return true;
  }

  const TestMip& t_;
  QRXmodel* lp_ = nullptr;
};

// The model, its MIP state, its LP relaxation and a node collecting cuts.
class CutHarness {
 public:
  // With a budget, every allocation goes through its hooks (alloc_budget.h).
  explicit CutHarness(const TestMip& t, const std::vector<std::pair<const char*, int>>& params = {},
                      testalloc::Budget* budget = nullptr)
      : t_(t) {
    if (budget) {
      EXPECT_EQ(testalloc::budget_env(budget, &env_, testalloc::Hooks::All), 0);
    } else {
      EXPECT_EQ(QRXemptyenv(&env_), 0);
    }
    EXPECT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    EXPECT_EQ(QRXstartenv(env_), 0);
    mip_ = load(env_, t, true);
    for (const auto& [type, members] : t.sos) {
      std::vector<int> ind = members;
      std::vector<double> wt;
      for (std::size_t k = 0; k < members.size(); ++k) wt.push_back(static_cast<double>(k + 1));
      int types[] = {type}, beg[] = {0};
      EXPECT_EQ(QRXaddsos(mip_, 1, static_cast<int>(ind.size()), types, beg, ind.data(), wt.data()), 0);
    }
    QRXenv* menv = QRXgetenv(mip_);
    for (auto [name, v] : params) EXPECT_EQ(QRXsetintparam(menv, name, v), 0) << name;
    EXPECT_EQ(QRXupdatemodel(mip_), 0);
    EXPECT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &state_, nullptr), 0);
    lp_ = load(env_, t, false);
    EXPECT_EQ(sideeffect_create_cuts(model()->Env, &node_.side_cuts), 0);
    node_.owner = state_;
    node_.depth = 0;
    node_.result = &result_;
    for (WorkMeter& m : meters_) meter_init(&m, 0);
    timer_init(&timer_, 0);
  }
  ~CutHarness() {
    sideeffect_free_cuts(&node_.side_cuts);
    if (result_.solution) free_point();
    tree_free_mip_state(model()->Env, &state_);
    QRXfreemodel(lp_);
    QRXfreemodel(mip_);
    QRXfreeenv(env_);
  }
  CutHarness(const CutHarness&) = delete;
  CutHarness& operator=(const CutHarness&) = delete;

  SolverModel* model() const { return reinterpret_cast<SolverModel*>(mip_); }
  MipState* state() const { return state_; }
  MipNode* node() { return &node_; }
  double* stats() { return stats_; }
  WorkMeter* meters() { return meters_; }
  WorkTimer* timer() { return &timer_; }
  QRXenv* env() const { return env_; }

  // Puts x (one value per column) into the node's result with its row slacks, zero
  // reduced costs and the fractional list.
  void set_point(const std::vector<double>& x, const std::vector<double>& rc = {}) {
    if (result_.solution) free_point();
    const int n = t_.n(), m = t_.m();
    point_.assign(static_cast<std::size_t>(2 * (n + m)) + 1, 0.0);
    for (int j = 0; j < n; ++j) point_[static_cast<std::size_t>(j)] = x[static_cast<std::size_t>(j)];
    for (int i = 0; i < m; ++i) {
      double a = 0;
      for (auto [j, c] : t_.rows[static_cast<std::size_t>(i)]) a += c * x[static_cast<std::size_t>(j)];
      point_[static_cast<std::size_t>(n + i)] = t_.rhs[static_cast<std::size_t>(i)] - a;
    }
    for (std::size_t j = 0; j < rc.size(); ++j) point_[static_cast<std::size_t>(n + m) + j] = rc[j];
    frac_.clear();
    for (int j = 0; j < n; ++j) {
      const double v = x[static_cast<std::size_t>(j)];
      if (t_.types[static_cast<std::size_t>(j)] != 'C' && std::fabs(v - std::round(v)) > 1e-5) frac_.push_back(j);
    }
    result_.solution = point_.data();
    result_.cand = frac_.data();
    result_.frac_count = static_cast<int>(frac_.size());
  }

  // The LP copy as the node's relaxation: with on, passes hand it to the separators
  // (Gomory reads its tableau). Off at the start.
  void use_relaxation(bool on) {
    rel_.owner = state_;
    rel_.model = reinterpret_cast<SolverModel*>(lp_);
    rel_.loaded_id = rel_.basis_id = -1;
    use_rel_ = on;
  }
  Relaxation* relaxation() { return &rel_; }
  // With on, solve_lp also gives the node the LP's row count and row duals (off at the
  // start: the point then holds the model's slacks and no duals).
  void use_duals(bool on) { with_duals_ = on; }
  QRXmodel* lp_model() const { return lp_; }
  const std::vector<int>& fractional() const { return frac_; }
  const double* point() const { return point_.data(); }

  // One pass at the node's point; the cuts it added move to cuts(). Returns the code.
  int pass(int number, bool with_meters = true) {
    int count = 0;
    const int rc = cut_separation_pass(&node_, use_rel_ ? &rel_ : nullptr, nullptr, number, &count, with_meters ? meters_ : nullptr,
                                       with_meters ? stats_ : nullptr, &timer_);
    collect();
    last_count_ = count;
    return rc;
  }
  int last_count() const { return last_count_; }

  // Moves the node's cuts to cuts() (and returns how many came).
  int collect() {
    SideEffectCuts* l = node_.side_cuts;
    for (int k = 0; k < l->count; ++k) {
      const SideCut& c = l->cuts[k];
      cuts_.push_back({std::vector<int>(c.ind, c.ind + c.len), std::vector<double>(c.val, c.val + c.len), c.sense,
                       c.rhs, c.type, c.rank});
    }
    const int got = l->count;
    sideeffect_clear_cuts(l);
    return got;
  }
  std::vector<Cut>& cuts() { return cuts_; }

  // The cut loop: LP solve, pass, cuts added as rows, k rounds. Returns the LP bounds
  // (minimisation form) before the first and after the last round.
  std::pair<double, double> run_rounds(int k) {
    double first = solve_lp(), last = first;
    for (int r = 0; r < k; ++r) {
      const std::size_t before = cuts_.size();
      EXPECT_EQ(pass(r), 0);
      if (cuts_.size() == before) break;
      for (std::size_t c = before; c < cuts_.size(); ++c) {
        Cut& cut = cuts_[c];
        EXPECT_EQ(QRXaddconstr(lp_, static_cast<int>(cut.ind.size()), cut.ind.data(), cut.val.data(), cut.sense,
                               cut.rhs, nullptr),
                  0);
      }
      last = solve_lp();
      if (!std::isfinite(last)) break;
    }
    return {first, last};
  }

  // Solves the relaxation and puts its point into the node; +inf when not optimal.
  double solve_lp() {
    EXPECT_EQ(QRXoptimize(lp_), 0);
    int status = 0;
    EXPECT_EQ(QRXgetintattr(lp_, "Status", &status), 0);
    if (status != 2) return std::numeric_limits<double>::infinity();
    const int n = t_.n();
    std::vector<double> x(static_cast<std::size_t>(n)), rc(static_cast<std::size_t>(n));
    EXPECT_EQ(QRXgetdblattrarray(lp_, "X", 0, n, x.data()), 0);
    EXPECT_EQ(QRXgetdblattrarray(lp_, "RC", 0, n, rc.data()), 0);
    double obj = 0;
    EXPECT_EQ(QRXgetdblattr(lp_, "ObjVal", &obj), 0);
    set_point(x, rc);
    if (use_rel_) take_lp_slacks(rc);
    if (with_duals_) take_lp_duals();
    node_.lp_obj = t_.sense * obj;
    return t_.sense * obj;
  }

 private:
  // With the relaxation in use the point carries the slacks of every LP row (the cut
  // rows too), as the relaxation solve leaves them.
  void take_lp_slacks(const std::vector<double>& rc) {
    const int n = t_.n();
    int rows = 0;
    EXPECT_EQ(QRXgetintattr(lp_, "NumConstrs", &rows), 0);
    std::vector<double> p(static_cast<std::size_t>(2 * (n + rows)) + 1, 0.0);
    for (int j = 0; j < n; ++j) p[static_cast<std::size_t>(j)] = point_[static_cast<std::size_t>(j)];
    EXPECT_EQ(QRXgetdblattrarray(lp_, "Slack", 0, rows, p.data() + n), 0);
    for (std::size_t j = 0; j < rc.size(); ++j) p[static_cast<std::size_t>(n + rows) + j] = rc[j];
    point_ = std::move(p);
    result_.solution = point_.data();
    result_.rows = rows;
  }

  // The row duals y after the reduced costs (rc = c + A'y, so y = -Pi) and the row
  // count, as the relaxation solve leaves them.
  void take_lp_duals() {
    const int n = t_.n();
    int rows = 0;
    EXPECT_EQ(QRXgetintattr(lp_, "NumConstrs", &rows), 0);
    if (!use_rel_) {
      point_.resize(static_cast<std::size_t>(2 * (n + rows)) + 1, 0.0);
      result_.solution = point_.data();
    }
    std::vector<double> pi(static_cast<std::size_t>(rows) + 1);
    EXPECT_EQ(QRXgetdblattrarray(lp_, "Pi", 0, rows, pi.data()), 0);
    for (int i = 0; i < rows; ++i) point_[static_cast<std::size_t>(2 * n + rows + i)] = -pi[static_cast<std::size_t>(i)];
    result_.rows = rows;
  }

  void free_point() {
    result_.solution = nullptr;
    result_.cand = nullptr;
  }

  const TestMip& t_;
  QRXenv* env_ = nullptr;
  QRXmodel* mip_ = nullptr;
  QRXmodel* lp_ = nullptr;
  MipState* state_ = nullptr;
  MipNode node_{};
  NodeLpResult result_{};
  std::vector<double> point_;
  std::vector<int> frac_;
  std::vector<Cut> cuts_;
  WorkMeter meters_[kCutMeterCount];
  double stats_[kMipStatistics] = {};
  WorkTimer timer_{};
  int last_count_ = 0;
  Relaxation rel_{};
  bool use_rel_ = false;
  bool with_duals_ = false;
};

// Cut passes at count seeded random points inside the bounds (at most 30 above each
// lower bound), at the root and in the tree; the cuts need not be violated there.
inline void pass_at_random_points(CutHarness& h, const TestMip& t, unsigned seed, int count) {
  std::mt19937 g(seed);
  for (int k = 0; k < count; ++k) {
    std::vector<double> x(static_cast<std::size_t>(t.n()));
    for (int j = 0; j < t.n(); ++j) {
      const double lo = t.lb[static_cast<std::size_t>(j)], hi = std::min(t.ub[static_cast<std::size_t>(j)], lo + 30.0);
      x[static_cast<std::size_t>(j)] = lo + (hi - lo) * (g() / 4294967296.0);
    }
    h.set_point(x);
    EXPECT_EQ(h.pass(0), 0);
    EXPECT_EQ(h.pass(100), 0);  // a tree pass: no substitution table
  }
}

// Every distinct cut collected holds at every feasible point of the model, within tol
// relative to (1 + |rhs| + sum |a_j x_j|).
inline void expect_cuts_valid(CutHarness& h, Oracle& oracle, double tol) {
  std::set<std::tuple<std::vector<int>, std::vector<double>, double>> seen;
  for (const Cut& c : h.cuts()) {
    if (!seen.insert({c.ind, c.val, c.rhs}).second) continue;
    EXPECT_LE(oracle.max_relative_violation(c), tol)
        << "cut of type " << c.type << " with " << c.ind.size() << " terms, rhs " << c.rhs;
  }
}

}  // namespace cutharness
