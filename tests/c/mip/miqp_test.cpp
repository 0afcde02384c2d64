// Branch and bound on models with a quadratic objective: small convex MIQPs whose
// optimum the test finds by enumerating the integer points (the continuous columns of
// a point have a closed-form best value), under every branching rule, every focus and
// without presolve; nonconvex objectives are refused.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "feasible.h"
#include "mip_fixture.h"

namespace {

struct QTerm {
  int r, c;
  double v;  // the coefficient of x_r * x_c in the objective
};

struct Case {
  const char* name;
  int sense;
  std::vector<double> obj, lb, ub;
  std::string vtype;
  std::vector<QTerm> q;
  double objcon;
  std::vector<std::vector<double>> rows;  // dense
  std::string senses;
  std::vector<double> rhs;
  // The point's continuous values (filled in x); false when no value makes it feasible.
  std::function<bool(std::vector<double>& x)> complete;
  // The box the enumeration walks where the model's bounds are infinite (empty: the
  // bounds).
  std::vector<double> walk_lb = {}, walk_ub = {};
};

bool rows_hold(const Case& c, const std::vector<double>& x) {
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    double a = 0;
    for (std::size_t j = 0; j < x.size(); ++j) a += c.rows[i][j] * x[j];
    const char s = c.senses[i];
    if ((s == '<' && a > c.rhs[i] + 1e-9) || (s == '>' && a < c.rhs[i] - 1e-9) ||
        (s == '=' && std::fabs(a - c.rhs[i]) > 1e-9))
      return false;
  }
  return true;
}

double objective(const Case& c, const std::vector<double>& x) {
  double v = c.objcon;
  for (std::size_t j = 0; j < x.size(); ++j) v += c.obj[j] * x[j];
  for (const QTerm& t : c.q) v += t.v * x[static_cast<std::size_t>(t.r)] * x[static_cast<std::size_t>(t.c)];
  return v;
}

// The best objective over the integer points of the box (in the model's sense).
double enumerate(const Case& c, std::vector<double>* best_x) {
  const std::size_t n = c.obj.size();
  std::vector<double> x(n, 0.0);
  double best = c.sense * 1e100;
  const std::function<void(std::size_t)> walk = [&](std::size_t j) {
    if (j == n) {
      std::vector<double> y = x;
      if (c.complete && !c.complete(y)) return;
      if (!rows_hold(c, y)) return;
      const double v = objective(c, y);
      if (c.sense * v < c.sense * best) {
        best = v;
        *best_x = y;
      }
      return;
    }
    if (c.vtype[j] == 'C') return walk(j + 1);
    const double lo = c.walk_lb.empty() ? c.lb[j] : c.walk_lb[j], hi = c.walk_ub.empty() ? c.ub[j] : c.walk_ub[j];
    for (double v = lo; v <= hi; v += 1.0) {
      x[j] = v;
      walk(j + 1);
    }
  };
  walk(0);
  return best;
}

// The best continuous part (x2, x3) of a point of Q11: min g.z + z'Hz/2 over the box
// 0 <= z <= u, H = [[43, 6], [6, 28]]. Each face of the box (a column at a bound or
// free) has one stationary point; the optimum is the best one that lies in the box.
bool q11_complete(std::vector<double>& x) {
  const double u[2] = {(55 - 8.9402 * x[0]) / 5, (338555 + 3.4447 * x[0] + 9 * x[1]) / 200000};
  if (u[0] < 0 || u[1] < 0) return false;
  const double H[2][2] = {{43, 6}, {6, 28}};
  const double g[2] = {-2.516 - 6 * x[0] - 4 * x[1], 5 * x[0] + x[1]};
  double best = 1e100, bz[2] = {0, 0};
  for (int f0 = 0; f0 < 3; ++f0)
    for (int f1 = 0; f1 < 3; ++f1) {
      // f: 0 at the lower bound, 1 at the upper, 2 free.
      double z[2] = {f0 == 1 ? u[0] : 0, f1 == 1 ? u[1] : 0};
      if (f0 == 2 && f1 == 2) {
        const double det = H[0][0] * H[1][1] - H[0][1] * H[1][0];
        z[0] = (-g[0] * H[1][1] + g[1] * H[0][1]) / det;
        z[1] = (-g[1] * H[0][0] + g[0] * H[1][0]) / det;
      } else if (f0 == 2) {
        z[0] = -(g[0] + H[0][1] * z[1]) / H[0][0];
      } else if (f1 == 2) {
        z[1] = -(g[1] + H[1][0] * z[0]) / H[1][1];
      }
      if (z[0] < -1e-12 || z[0] > u[0] + 1e-12 || z[1] < -1e-12 || z[1] > u[1] + 1e-12) continue;
      const double v = g[0] * z[0] + g[1] * z[1] +
                       0.5 * (H[0][0] * z[0] * z[0] + 2 * H[0][1] * z[0] * z[1] + H[1][1] * z[1] * z[1]);
      if (v < best) best = v, bz[0] = z[0], bz[1] = z[1];
    }
  x[2] = bz[0];
  x[3] = bz[1];
  return true;
}

const Case kCases[] = {
    // Q8: min x^2 + y^2 - 5.2x - 2.8y + 8.72 over integers in [0, 5]: 0.32 at (3, 1).
    {"Q8", 1, {-5.2, -2.8}, {0, 0}, {5, 5}, "II", {{0, 0, 1}, {1, 1, 1}}, 8.72, {}, "", {}, nullptr},
    // Maximisation with a cross term and a binding row; x may go negative.
    {"Q9", -1, {7, 5}, {-3, 0}, {5, 5}, "II", {{0, 0, -1}, {0, 1, -1}, {1, 1, -1.5}}, 0, {{2, 3}}, "<", {9},
     nullptr},
    // A continuous column pulled towards half the integer one, a '>' row between them:
    // min (x - 2.3)^2 + (y - 0.5x)^2, x + y >= 3.7, x integer in [0, 4], y in [0, 10].
    {"Q10", 1, {-4.6, 0}, {0, 0}, {4, 10}, "IC", {{0, 0, 1.25}, {1, 1, 1}, {0, 1, -1}}, 5.29, {{1, 1}}, ">",
     {3.7},
     [](std::vector<double>& x) {
       x[1] = std::min(10.0, std::max({0.5 * x[0], 3.7 - x[0], 0.0}));
       return true;
     }},
    // Two integer and two continuous columns, one free integer, objective
    // -2.516 x2 + x'Qx/2 with Q = [[49, 31, -6, 5], [31, 51, -4, 1], [-6, -4, 43, 6],
    // [5, 1, 6, 28]]. A heuristic's incumbent used to prune the node being finished.
    // The smallest eigenvalue of Q exceeds 17.5, so the objective is above
    // 8.75 |x|^2 - 2.516 |x| > 0 once |x| >= 1, while x = 0 gives 0: |x1| <= 5 is
    // walked with room. Optimum -2.516^2 / 86 at (0, 0, 2.516 / 43, 0).
    {"Q11", 1, {0, 0, -2.516, 0}, {-3, -1e100, 0, 0}, {6, 1e100, 1e100, 1e100}, "IICC",
     {{0, 0, 24.5}, {1, 1, 25.5}, {2, 2, 21.5}, {3, 3, 14}, {0, 1, 31}, {0, 2, -6}, {0, 3, 5}, {1, 2, -4}, {1, 3, 1},
      {2, 3, 6}},
     0, {{8.9402, 0, 5, 0}, {-3.4447, -9, 0, 200000}}, "<<", {55, 338555}, q11_complete, {-3, -5, 0, 0},
     {6, 5, 0, 0}},
};

class Miqp : public MipTest {
 protected:
  void load(const Case& c) {
    const int n = static_cast<int>(c.obj.size()), m = static_cast<int>(c.rows.size());
    std::vector<int> beg, len, ind;
    std::vector<double> val;
    for (int j = 0; j < n; ++j) {
      beg.push_back(static_cast<int>(ind.size()));
      int l = 0;
      for (int i = 0; i < m; ++i)
        if (c.rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] != 0) {
          ind.push_back(i);
          val.push_back(c.rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
          ++l;
        }
      len.push_back(l);
    }
    std::vector<double> obj = c.obj, lb = c.lb, ub = c.ub, rhs = c.rhs;
    std::string senses = c.senses, vtype = c.vtype;
    ind.push_back(0);
    val.push_back(0);
    ASSERT_EQ(QRXloadmodel(env_, &model_, c.name, n, m, c.sense, c.objcon, obj.data(), senses.data(), rhs.data(),
                           beg.data(), len.data(), ind.data(), val.data(), lb.data(), ub.data(), vtype.data(),
                           nullptr, nullptr),
              0);
    std::vector<int> qr, qc;
    std::vector<double> qv;
    for (const QTerm& t : c.q) qr.push_back(t.r), qc.push_back(t.c), qv.push_back(t.v);
    ASSERT_EQ(QRXaddqpterms(model_, static_cast<int>(qr.size()), qr.data(), qc.data(), qv.data()), 0);
    watch();
  }
};

TEST(MiqpEnumeration, OptimaAreTheKnownOnes) {
  std::vector<double> x;
  EXPECT_NEAR(enumerate(kCases[0], &x), 0.32, 1e-12);
  EXPECT_EQ(x, (std::vector<double>{3, 1}));
  EXPECT_NEAR(enumerate(kCases[3], &x), -2.516 * 2.516 / 86, 1e-12);
  ASSERT_EQ(x.size(), 4u);
  EXPECT_EQ(x[0], 0);
  EXPECT_EQ(x[1], 0);
  EXPECT_NEAR(x[2], 2.516 / 43, 1e-12);
  EXPECT_EQ(x[3], 0);
}

struct QpRun {
  const Case* c;
  int var_branch;
  int presolve;
  int threads;
  int focus = 0;
};

class MiqpOptimum : public Miqp, public ::testing::WithParamInterface<QpRun> {};

TEST_P(MiqpOptimum, ReachesTheEnumeratedOptimum) {
  const QpRun& r = GetParam();
  std::vector<double> want;
  const double opt = enumerate(*r.c, &want);
  load(*r.c);
  set_int("VarBranch", r.var_branch);
  set_int("Presolve", r.presolve);
  set_int("Threads", r.threads);
  set_int("MIPFocus", r.focus);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "MIPGap", 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  ASSERT_EQ(status, 2);
  EXPECT_NEAR(dbl("ObjVal"), opt, 1e-6);
  // A node's quadratic optimum bounds its subtree: the bound meets the optimum and
  // never passes it.
  EXPECT_NEAR(dbl("ObjBound"), opt, 1e-6);
  std::vector<double> x(want.size());
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, static_cast<int>(x.size()), x.data()), 0);
  for (std::size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(x[j], want[j], 1e-5) << j;
  EXPECT_EQ(mipcheck::violation(model_), "");
}

std::vector<QpRun> runs() {
  std::vector<QpRun> v;
  for (const Case& c : kCases) {
    for (int vb : {-1, 0, 1, 2}) v.push_back(QpRun{&c, vb, -1, 1});
    v.push_back(QpRun{&c, -1, 0, 1});
    v.push_back(QpRun{&c, -1, -1, 4});
    // Every focus, on one thread and on four: the focus changes the heuristics that
    // run at the node finish.
    for (int focus : {1, 2, 3})
      for (int threads : {1, 4}) v.push_back(QpRun{&c, -1, -1, threads, focus});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Small, MiqpOptimum, ::testing::ValuesIn(runs()), [](const auto& info) {
  const QpRun& r = info.param;
  return std::string(r.c->name) + "_vb" + (r.var_branch < 0 ? std::string("m1") : std::to_string(r.var_branch)) +
         "_pre" + (r.presolve < 0 ? std::string("m1") : std::to_string(r.presolve)) + "_t" +
         std::to_string(r.threads) + "_f" + std::to_string(r.focus);
});

// The objective a MIPSOL callback reads counts each quadratic term once: the last
// value reported is the optimum.
int record_mipsol_obj(QRXmodel* model, void* cbdata, int where, void* usrdata) {
  if (where == QRX_CB_MIPSOL) {
    double v = 0;
    if (QRXcbget(cbdata, where, QRX_CB_MIPSOL_OBJ, &v) == 0) static_cast<std::vector<double>*>(usrdata)->push_back(v);
  }
  (void)model;
  return 0;
}

TEST_F(Miqp, SolutionCallbackSeesTheObjective) {
  for (const Case& c : kCases) {
    std::vector<double> want;
    const double opt = enumerate(c, &want);
    load(c);
    std::vector<double> seen;
    ASSERT_EQ(QRXsetcallbackfunc(model_, record_mipsol_obj, &seen), 0);
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "MIPGap", 0), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
    ASSERT_FALSE(seen.empty()) << c.name;
    EXPECT_NEAR(seen.back(), opt, 1e-6) << c.name;
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

// A nonconvex objective gives no valid node bound: the solve is refused with the
// convexity test's error, by a negative diagonal or by a cross term too large. Only
// presolve may settle the first: its columns are in no row, so each goes to the
// minimiser of its own terms, x = 5 for -x^2 - 5.2 x and y = 1 for y^2 - 2.8 y, which
// gives -25 - 26 + 1 - 2.8 + 8.72 = -44.08.
TEST_F(Miqp, NonconvexObjectiveIsRefused) {
  const std::vector<QTerm> bad[] = {{{0, 0, -1}, {1, 1, 1}}, {{0, 0, 1}, {1, 1, 1}, {0, 1, 3}}};
  for (const auto& q : bad) {
    Case c = kCases[0];
    c.q = q;
    for (int presolve : {-1, 0}) {
      load(c);
      set_int("Presolve", presolve);
      if (presolve == -1 && &q == &bad[0]) {
        ASSERT_EQ(QRXoptimize(model_), 0);
        double obj = 0;
        EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
        EXPECT_NEAR(obj, -44.08, 1e-6);
        QRXfreemodel(model_);
        model_ = nullptr;
        continue;
      }
      QRXenv* menv = QRXgetenv(model_);  // before the solve: the call clears the message
      EXPECT_EQ(QRXoptimize(model_), QRX_ERROR_Q_NOT_PSD);
      const std::string msg = QRXgeterrormsg(menv);
      EXPECT_NE(msg.find("Objective Q not PSD"), std::string::npos) << msg;
      QRXfreemodel(model_);
      model_ = nullptr;
    }
  }
}

}  // namespace
