// Solving an LP through its dual: the predual choice on generated sizes at its
// thresholds, the side rule, the basis taken back from the dual's, and the dualised
// road end to end (netlib optima with PreDual 1 and 2, a column kept at its upper
// bound, infeasible and unbounded models).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lp/soptpredual.h"
#include "lp_support.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "netlib_optima.h"
#include "quiet_env.h"
#include "simplex/soptwork.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;
constexpr double kInf = 1e30;

TEST(PredualCounts, DistinctNonzeroValuesCapAtEight) {
  const std::vector<double> eight{1, 2, 3, 4, 5, 6, 7, 8, 8, 1};
  const std::vector<double> seven{0, 7, 6, 5, 4, 3, 2, 1, 1, 0};
  const std::vector<double> none(5, 0.0);
  const std::vector<double> nine{1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(sopt_count_distinct(10, eight.data()), 8);
  EXPECT_EQ(sopt_count_distinct(10, seven.data()), 7);
  EXPECT_EQ(sopt_count_distinct(5, none.data()), 0);
  EXPECT_EQ(sopt_count_distinct(9, nine.data()), 8);
}

// A generated model: rows, then columns of two entries (rows j and j + 1), then
// singletons of one kind: 'f' with an infinite upper bound, 'e' boxed in an equality
// row, 'b' boxed in a '<' row.
struct Shape {
  int rows, pairs, singles;
  char kind;
  int intBasis;
  int expected;
};

class Predual : public lptest::LpTest {
 protected:
  void make(int m, int pairs, int singles, char kind, double cost = 1, double lb = 0, double ub = kInf) {
    const int n = pairs + singles;
    std::vector<double> obj(n, cost), lo(n, lb), up(n, ub), rhs(m, 1), val;
    std::vector<char> sense(m, kind == 'e' ? '=' : '<');
    std::vector<std::int64_t> beg;
    std::vector<int> len, ind;
    for (int j = 0; j < n; ++j) {
      beg.push_back(static_cast<std::int64_t>(ind.size()));
      if (j < pairs) {
        ind.push_back(j % m);
        if (m > 1) ind.push_back((j + 1) % m);
        len.push_back(m > 1 ? 2 : 1);
      } else {
        ind.push_back(j % m);
        len.push_back(1);
        if (kind != 'f') up[j] = 1;
      }
      val.resize(ind.size(), 1.0);
      obj[j] = cost * (1 + j % 9);
    }
    ASSERT_EQ(model_load_quiet(env_, &model_, 1, 0, "gen", n, m, 1, 0.0, obj.data(), sense.data(), rhs.data(),
                               beg.data(), len.data(), ind.data(), val.data(), lo.data(), up.data(), nullptr, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              0);
  }
};

class PredualChoice : public Predual, public ::testing::WithParamInterface<Shape> {};

TEST_P(PredualChoice, RowsAgainstNonSingletonColumns) {
  const Shape& s = GetParam();
  make(s.rows, s.pairs, s.singles, s.kind);
  ASSERT_EQ(QRXsetintparam(model_->Env, "QUOR_PAR_INTBASIS", s.intBasis), 0);
  double ratio = 0;
  EXPECT_EQ(sopt_predual_choice(model_->Env, model_, model_->Data, nullptr, &ratio), s.expected);
  EXPECT_EQ(ratio, 1.0);
}

// Thresholds 5000 + 2.5 h (dual) and 2000 + 1.5 h (both), h the columns less the
// singletons with an infinite bound or boxed in an equality; h = 0 up to 2000 columns;
// everything five times larger under integer-basis tracking.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, PredualChoice,
    ::testing::Values(Shape{5001, 10, 0, 'b', 0, 1}, Shape{5000, 10, 0, 'b', 0, 2}, Shape{2000, 10, 0, 'b', 0, 0},
                      Shape{11001, 2400, 0, 'b', 0, 1}, Shape{11000, 2400, 0, 'b', 0, 2},
                      Shape{10001, 2000, 400, 'f', 0, 1}, Shape{10001, 2000, 400, 'e', 0, 1},
                      Shape{10001, 2000, 400, 'b', 0, 2}, Shape{11001, 2400, 0, 'b', 1, 2},
                      Shape{25001, 10, 0, 'b', 1, 1}, Shape{10000, 10, 0, 'b', 1, 0}));

// With the presolved dual E the answer compares m with 5000 + 2.5 m_E / r: r is 1 when E
// has a free or wrong-signed column, else 1.5 (m = 6001, m_E = 600: 6500 against 6000).
TEST_F(Predual, PresolvedDualSetsTheRatio) {
  make(6001, 10, 0, 'b');
  SolverModel* own = model_;
  model_ = nullptr;
  struct Case {
    double lb, ub, cost, ratio;
    int expected;
  };
  for (const Case& c : {Case{-kInf, kInf, 1, 1.0, 0}, Case{0, kInf, -1, 1.0, 0}, Case{0, kInf, 1, 1.5, 1}}) {
    make(600, 20, 0, 'b', c.cost, c.lb, c.ub);
    double ratio = 0;
    EXPECT_EQ(sopt_predual_choice(own->Env, own, own->Data, model_->Data, &ratio), c.expected) << c.lb;
    EXPECT_EQ(ratio, c.ratio);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
  model_ = own;
}

TEST_F(Predual, SideRule) {
  struct Case {
    int rows, cols;
    double lb, ub, cost;
    int kept[3];  // the side after the rule for Method -1, 0, 1
  };
  const Case cases[] = {
      {2, 3, 0, kInf, 1, {-1, 0, 1}},      // nonnegative, positive costs, n < 10m: kept
      {1, 10, -kInf, kInf, 1, {0, 1, 0}},  // all free: flipped
      {1, 30, 0, 1, 1, {-1, 0, 1}},        // mostly boxed: kept
      {2, 20, 0, kInf, 1, {0, 1, 0}},      // n >= 10m, all one-sided: flipped
  };
  for (const Case& c : cases) {
    make(c.rows, c.cols, 0, 'b', c.cost, c.lb, c.ub);
    for (int side = -1; side <= 1; ++side)
      EXPECT_EQ(sopt_dual_side(model_->Data, side), c.kept[side + 1]) << c.cols << " columns, side " << side;
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

// x0 free, x1 in [0, 5], x2 in [1, inf), x3 in (-inf, 3]: dual columns y0, y1, w1, w3.
TEST(PredualBasis, TakenBackFromTheDual) {
  testenv::QuietEnv e;
  const double lb[] = {-kInf, 0, 1, -kInf}, ub[] = {kInf, 5, kInf, 3}, obj[] = {0, 0, 0, 0}, rhs[] = {1, 1};
  const char sense[] = {'<', '<'};
  const std::int64_t beg[] = {0, 1, 2, 3};
  const int len[] = {1, 1, 1, 1}, ind[] = {0, 0, 1, 1};
  const double val[] = {1, 1, 1, 1};
  SolverModel* m = nullptr;
  ASSERT_EQ(model_load_quiet(e.env, &m, 1, 0, "b", 4, 2, 1, 0.0, obj, sense, rhs, beg, len, ind, val, lb, ub, nullptr,
                             0, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            0);
  struct Case {
    std::vector<int> dualCol, dualRow, cols, rows;
  };
  const Case cases[] = {
      // y0 basic, w1 basic (x1 at its upper bound), the slacks of x2 and x3 basic.
      {{0, -1, 0, -1}, {-1, -1, 0, 0}, {0, -2, -1, -2}, {-1, 0}},
      // The free column's dual slack basic: superbasic; w1 and w3 nonbasic: basic.
      {{-1, 0, -1, -1}, {0, -1, -1, -1}, {-3, 0, 0, 0}, {0, -1}},
  };
  for (const Case& c : cases) {
    std::vector<int> cols(4, 9), rows(2, 9);
    sopt_dual_basis_back(m->Data, kInf, c.dualCol.data(), c.dualRow.data(), cols.data(), rows.data());
    EXPECT_EQ(cols, c.cols);
    EXPECT_EQ(rows, c.rows);
  }
  QRXfreemodel(m);
}

TEST_F(Predual, PreDualTwoOnOneThreadIsAutomatic) {
  make(2, 3, 0, 'b');
  struct Case {
    int predual, threads, mode;
  };
  for (const Case& c : {Case{2, 1, -1}, Case{2, 2, 2}, Case{1, 1, 1}, Case{-1, 2, -1}}) {
    ASSERT_EQ(QRXsetintparam(model_->Env, "PreDual", c.predual), 0);
    ASSERT_EQ(QRXsetintparam(model_->Env, "Threads", c.threads), 0);
    EXPECT_EQ(sopt_predual_mode(model_), c.mode) << c.predual << " on " << c.threads;
  }
}

// The road end to end through the public interface.
class DualisedSolve : public lptest::LpTest {
 protected:
  int status() {
    int s = 0;
    EXPECT_EQ(QRXgetintattr(model_, "Status", &s), 0);
    return s;
  }
  void solve(int predual, int infUnbdInfo = 0) {
    ASSERT_EQ(QRXsetintparam(model_->Env, "PreDual", predual), 0);
    ASSERT_EQ(QRXsetintparam(model_->Env, "InfUnbdInfo", infUnbdInfo), 0);
    ASSERT_EQ(QRXsetintparam(model_->Env, "OutputFlag", 1), 0);
    ASSERT_EQ(QRXsetintparam(model_->Env, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(model_->Env, &DualisedSolve::collect, &lines_), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
  }
  static int collect(char* msg, void* data) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(msg);
    return 0;
  }
  std::vector<std::string> lines_;
};

// max x0 + 2 x1 with x0 <= 3, x1 <= 1 (bounds) and x0 + x1 <= 3.5: optimum 3.5 + 1 = 4.5
// at x = (2.5, 1), x1 at its upper bound through the basic bound column of its dual.
TEST_F(DualisedSolve, ColumnAtItsUpperBound) {
  lptest::Lp lp;
  lp.sense = -1;
  lp.obj = {1, 2};
  lp.lb = {0, 0};
  lp.ub = {3, 1};
  lp.rows = {{1, 1}};
  lp.senses = {'<'};
  lp.rhs = {3.5};
  load(lp);
  solve(1);
  ASSERT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(dbl("ObjVal"), 4.5, 1e-9);
  EXPECT_NEAR(dbl_attr("X", 2)[0], 2.5, 1e-9);
  int vb[2] = {9, 9};
  ASSERT_EQ(QRXgetintattrarray(model_, "VBasis", 0, 2, vb), 0);
  EXPECT_EQ(vb[0], 0);
  EXPECT_EQ(vb[1], -2);
  // The model itself was not presolved: its dual was, quietly.
  auto presolved = [&] {
    for (const std::string& l : lines_)
      if (l.rfind("Presolve time", 0) == 0) return true;
    return false;
  };
  EXPECT_FALSE(presolved());
  lines_.clear();
  ASSERT_EQ(QRXreset(model_, 0), 0);
  solve(0);
  EXPECT_TRUE(presolved());
  EXPECT_NEAR(dbl("ObjVal"), 4.5, 1e-9);
}

struct Verdict {
  const char* name;
  lptest::Lp lp;
  int infUnbdInfo, status;
};

class DualisedVerdict : public DualisedSolve, public ::testing::WithParamInterface<Verdict> {};

// An infeasible model has an unbounded (or infeasible) dual; an unbounded one an
// infeasible dual, which alone proves only "infeasible or unbounded". InfUnbdInfo 1 asks
// the model itself for its certificate.
TEST_P(DualisedVerdict, StatusOfTheModel) {
  const Verdict& v = GetParam();
  load(v.lp);
  solve(1, v.infUnbdInfo);
  EXPECT_EQ(status(), v.status);
  // The certificate asked for is there.
  std::vector<double> v2(2);
  if (v.infUnbdInfo && v.status == QRX_INFEASIBLE) {
    EXPECT_EQ(QRXgetdblattrarray(model_, "FarkasDual", 0, 1, v2.data()), 0);
  }
  if (v.infUnbdInfo && v.status == QRX_UNBOUNDED) {
    EXPECT_EQ(QRXgetdblattrarray(model_, "UnbdRay", 0, 2, v2.data()), 0);
  }
}

lptest::Lp infeasible() {
  lptest::Lp lp;
  lp.obj = {1, 1};
  lp.lb = {0, 0};
  lp.ub = {1, 1};
  lp.rows = {{1, 1}};
  lp.senses = {'>'};
  lp.rhs = {5};
  return lp;
}
lptest::Lp unbounded() {
  lptest::Lp lp;
  lp.obj = {-1, 0};
  lp.lb = {0, 0};
  lp.ub = {kInf, kInf};
  lp.rows = {{1, -1}};
  lp.senses = {'<'};
  lp.rhs = {1};
  return lp;
}

INSTANTIATE_TEST_SUITE_P(Models, DualisedVerdict,
                         ::testing::Values(Verdict{"infeasible", infeasible(), 0, QRX_INFEASIBLE},
                                           Verdict{"infeasible_certificate", infeasible(), 1, QRX_INFEASIBLE},
                                           Verdict{"unbounded", unbounded(), 0, QRX_INF_OR_UNBD},
                                           Verdict{"unbounded_certificate", unbounded(), 1, QRX_UNBOUNDED}),
                         [](const ::testing::TestParamInfo<Verdict>& i) { return i.param.name; });

struct NetlibRun {
  std::string name;
  double optimum;
  int predual, threads;
};

std::vector<NetlibRun> netlib_runs() {
  std::vector<NetlibRun> out;
  for (const testdata::Known& k : testdata::netlib_optima()) {
    out.push_back({k.name, k.optimum, 1, 1});
    out.push_back({k.name, k.optimum, 2, 2});
  }
  return out;
}

class NetlibPredual : public ::testing::TestWithParam<NetlibRun> {};

TEST_P(NetlibPredual, ReachesThePublishedOptimum) {
  const NetlibRun& r = GetParam();
  testenv::QuietEnv e;
  ASSERT_EQ(QRXsetintparam(e.env, "PreDual", r.predual), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Threads", r.threads), 0);
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/netlib/" + r.name + ".mps.gz").c_str(), &model), 0);
  ASSERT_EQ(QRXoptimize(model), 0) << QRXgetmerrormsg(model);
  int status = 0;
  double obj = 0;
  EXPECT_EQ(QRXgetintattr(model, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  EXPECT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
  EXPECT_LE(std::fabs(obj - r.optimum), 1e-6 * std::fabs(r.optimum)) << obj;
  QRXfreemodel(model);
}

INSTANTIATE_TEST_SUITE_P(Models, NetlibPredual, ::testing::ValuesIn(netlib_runs()),
                         [](const ::testing::TestParamInfo<NetlibRun>& i) {
                           return i.param.name + "_predual" + std::to_string(i.param.predual);
                         });

}  // namespace
