// Singleton rows turned into column bounds, round trip through dual and basis
// postsolve: the row pass runs on the working model of a small LP in dual mode, the
// presolved LP is solved, and the postsolved x, reduced costs, row duals and basis must
// be those of the original LP solved without presolve (and the basis must restart it
// with no iteration). Then the hand-over rule itself on hand-filled vectors, for every
// status the column can have.
#include <cmath>
#include <string>
#include <vector>

#include "model/model.h"
#include "prep_fixture.h"
#include "presolve/lppost_dual.h"
#include "presolve/lpprep.h"
#include "presolve/preplog.h"

namespace {

using preptest::PrepTest;

// min c x + y  s.t.  r0: a x (sense) b,  r1: x + y = 5,  x, y in [0, 10].
// r0 is the singleton row; it pins x at 3.5 (y = 1.5 basic, Pi1 = 1 by y's column,
// Pi0 = (c - 1) / a by x's column).
struct SingletonCase {
  const char* label;
  double c, a;
  char sense;
  double b;
  int kind;  // the bits the row gives: 1 lower, 2 upper
};

const SingletonCase kCases[] = {
    {"equality_fixes", 3, 2, '=', 7, 3},      // x fixed at 3.5 inside [0, 10]; Pi0 = 1
    {"equality_fixes_neg", -3, 2, '=', 7, 3}, // Pi0 = -2
    {"lower_bound", 3, -2, '<', -7, 1},       // -2x <= -7: x >= 3.5, cost pushes x down
    {"upper_bound", -3, 2, '<', 7, 2},        // 2x <= 7: x <= 3.5, cost pushes x up
};

struct Solved {
  double obj = 0;
  int iters = -1, status = 0;
  std::vector<double> x, slack, rc, pi;
  std::vector<int> vbasis, cbasis;
};

class SingletonRoundTrip : public PrepTest, public ::testing::WithParamInterface<SingletonCase> {
 protected:
  void SetUp() override {
    PrepTest::SetUp();
    check_blocks_ = false;  // models keep environment data until the environment goes
  }
  void TearDown() override {
    if (original) original->Presolve = nullptr;
    QRXfreemodel(original);
    QRXfreemodel(presolved);
    preputil_free_working_model(env_, &w);
    PrepTest::TearDown();
  }

  SolverModel* model(int n, const double* obj, const double* lb, const double* ub,
                     const std::vector<std::vector<double>>& rows, const std::vector<char>& sense,
                     const std::vector<double>& rhs, double objcon) {
    SolverModel* m = nullptr;
    EXPECT_EQ(QRXnewmodel(env_, &m, "lp", n, const_cast<double*>(obj), const_cast<double*>(lb),
                          const_cast<double*>(ub), nullptr, nullptr),
              0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::vector<int> ind;
      std::vector<double> val;
      for (int j = 0; j < n; ++j)
        if (rows[i][j] != 0) ind.push_back(j), val.push_back(rows[i][j]);
      EXPECT_EQ(QRXaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), sense[i], rhs[i], nullptr), 0);
    }
    EXPECT_EQ(QRXsetdblattr(m, "ObjCon", objcon), 0);
    EXPECT_EQ(QRXupdatemodel(m), 0);
    return m;
  }

  Solved solve(SolverModel* m) {
    Solved s;
    int n = 0, r = 0;
    QRXgetintattr(m, "NumVars", &n);
    QRXgetintattr(m, "NumConstrs", &r);
    EXPECT_EQ(QRXsetintparam(QRXgetenv(m), "Presolve", 0), 0);
    EXPECT_EQ(QRXoptimize(m), 0);
    QRXgetintattr(m, "Status", &s.status);
    double it = 0;
    QRXgetdblattr(m, "IterCount", &it);
    s.iters = static_cast<int>(it);
    QRXgetdblattr(m, "ObjVal", &s.obj);
    s.x.resize(n), s.rc.resize(n), s.vbasis.resize(n);
    s.slack.resize(r), s.pi.resize(r), s.cbasis.resize(r);
    EXPECT_EQ(QRXgetdblattrarray(m, "X", 0, n, s.x.data()), 0);
    EXPECT_EQ(QRXgetdblattrarray(m, "RC", 0, n, s.rc.data()), 0);
    EXPECT_EQ(QRXgetintattrarray(m, "VBasis", 0, n, s.vbasis.data()), 0);
    if (r > 0) {
      EXPECT_EQ(QRXgetdblattrarray(m, "Slack", 0, r, s.slack.data()), 0);
      EXPECT_EQ(QRXgetdblattrarray(m, "Pi", 0, r, s.pi.data()), 0);
      EXPECT_EQ(QRXgetintattrarray(m, "CBasis", 0, r, s.cbasis.data()), 0);
    }
    return s;
  }

  PresolveWork* w = nullptr;
  SolverModel* original = nullptr;
  SolverModel* presolved = nullptr;
};

TEST_P(SingletonRoundTrip, DualsAndBasisMatchTheOriginal) {
  const SingletonCase& k = GetParam();
  const double obj[] = {k.c, 1}, lb[] = {0, 0}, ub[] = {10, 10};
  const std::vector<std::vector<double>> rows = {{k.a, 0}, {1, 1}};
  original = model(2, obj, lb, ub, rows, {k.sense, '='}, {k.b, 5}, 0);
  const Solved ref = solve(original);
  ASSERT_EQ(ref.status, QRX_OPTIMAL);
  // The hand-worked optimum.
  EXPECT_NEAR(ref.x[0], 3.5, 1e-12);
  EXPECT_NEAR(ref.x[1], 1.5, 1e-12);
  EXPECT_NEAR(ref.pi[0], (k.c - 1) / k.a, 1e-12);

  // Working model of the original (dual mode: an LP without quadratic rows); r0 turns
  // into bounds of x.
  ASSERT_EQ(preputil_create_working_model(env_, 2, 2, 16, 256, 1, &w), 0);
  for (int j = 1; j >= 0; --j)
    for (int i = 0; i < 2; ++i) {
      if (rows[i][j] != 0) {
        ASSERT_EQ(preputil_add_nonzero(env_, w, i, j, nullptr, rows[i][j]), 0);
      }
    }
  for (int j = 0; j < 2; ++j) w->obj[j] = obj[j], w->lb[j] = lb[j], w->ub[j] = ub[j];
  for (int i = 0; i < 2; ++i) w->rhs[i] = i == 0 ? k.b : 5, w->sense[i] = i == 0 ? k.sense : '=';
  const int both_rows[] = {0, 1};
  lpprep_recompute_row_activities(w, env_, 2, both_rows);
  const int list[] = {0};
  std::int64_t turned = 0;
  ASSERT_EQ(lpprep_singleton_rows_to_bounds(w, env_, 1, list, &turned), 0);
  ASSERT_GE(turned, 1);
  ASSERT_NE(w->stack_head, nullptr);
  // The record the pass pushed for r0 (under a fixing of x when the row fixes it).
  const ReductionRecord* r7 = w->stack_head;
  while (r7 && r7->type != kRecSingletonRow) r7 = r7->next;
  ASSERT_NE(r7, nullptr);
  EXPECT_EQ(static_cast<const RecSingletonRow*>(r7->payload)->flags, k.kind);

  // The presolved LP from what is left: live columns and rows, in order.
  std::vector<int> col_map(2), row_map(2);
  std::vector<double> pobj, plb, pub;
  int pn = 0, pm = 0;
  for (int j = 0; j < 2; ++j) {
    col_map[j] = w->col_len[j] >= 0 ? pn++ : -1;
    if (col_map[j] >= 0) pobj.push_back(w->obj[j]), plb.push_back(w->lb[j]), pub.push_back(w->ub[j]);
  }
  std::vector<std::vector<double>> prows;
  std::vector<char> psense;
  std::vector<double> prhs;
  for (int i = 0; i < 2; ++i) {
    row_map[i] = w->row_len[i] >= 0 ? pm++ : w->row_len[i];
    if (row_map[i] < 0) continue;
    std::vector<double> row(pn, 0.0);
    for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row)
      if (n->col >= 0) row[col_map[n->col]] = n->value;
    prows.push_back(row), psense.push_back(w->sense[i]), prhs.push_back(w->rhs[i]);
  }
  ASSERT_EQ(row_map[0], -1);
  presolved = model(pn, pobj.data(), plb.data(), pub.data(), prows, psense, prhs, w->obj_const);
  const Solved pre = solve(presolved);
  ASSERT_EQ(pre.status, QRX_OPTIMAL);
  EXPECT_NEAR(pre.obj, ref.obj, 1e-9);

  PresolveState st{};
  st.work_cols = 2;
  st.work_rows = 2;
  st.col_map = col_map.data();
  st.row_map = row_map.data();
  st.head = w->stack_head;
  st.infbound = 1e30;
  original->Presolve = &st;

  // Duals: the presolved row duals go in with the internal sign (negated).
  {
    SCOPED_TRACE("dual postsolve");
    std::vector<double> py(pm);
    for (int i = 0; i < pm; ++i) py[i] = -pre.pi[i];
    std::vector<double> x(2), s(2), d(2), y(2);
    ASSERT_EQ(lppost_uncrush_duals(original, pre.x.data(), pre.slack.data(), pre.rc.data(), py.data(), x.data(),
                                   s.data(), d.data(), y.data()),
              0);
    double val = 0;
    for (int j = 0; j < 2; ++j) {
      EXPECT_NEAR(x[j], ref.x[j], 1e-9) << "x" << j;
      EXPECT_NEAR(d[j], ref.rc[j], 1e-9) << "RC of x" << j;
      val += obj[j] * x[j];
    }
    EXPECT_NEAR(val, ref.obj, 1e-9);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(-y[i], ref.pi[i], 1e-9) << "Pi of r" << i;
    // Dual feasibility by the model: d = c - A'Pi, and x in the interior of [0, 10]
    // takes no reduced cost.
    for (int j = 0; j < 2; ++j) {
      const double r = obj[j] - rows[0][j] * -y[0] - rows[1][j] * -y[1];
      EXPECT_NEAR(d[j], r, 1e-9) << "x" << j;
      if (x[j] > lb[j] + 1e-9 && x[j] < ub[j] - 1e-9) {
        EXPECT_NEAR(d[j], 0.0, 1e-9) << "x" << j;
      }
    }
  }

  // Basis: basic presolved entries get distinct positions, as the simplex driver does.
  {
    SCOPED_TRACE("basis postsolve");
    std::vector<int> pstat(pn + pm);
    std::vector<double> pxs(pn + pm), pdy(pn + pm);
    int pos = 0;
    for (int k2 = 0; k2 < pn + pm; ++k2) {
      const int b = k2 < pn ? pre.vbasis[k2] : pre.cbasis[k2 - pn];
      pstat[k2] = b == 0 ? pos++ : b;
      pxs[k2] = k2 < pn ? pre.x[k2] : pre.slack[k2 - pn];
      pdy[k2] = k2 < pn ? pre.rc[k2] : -pre.pi[k2 - pn];
    }
    std::vector<int> stat(4);
    std::vector<double> xs(4), dy(4);
    ASSERT_EQ(lppost_uncrush_basis(original, original->Data, pstat.data(), pxs.data(), pdy.data(), 2, 2, &st,
                                   stat.data(), xs.data(), dy.data(), presolved->Data),
              0);
    int basic = 0;
    for (int& v : stat) {
      if (v >= 0) ++basic, v = 0;
      else if (v < -3) v = -1;
    }
    EXPECT_EQ(basic, 2) << "one basic entry per row";
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(dy[j], ref.rc[j], 1e-9) << "RC of x" << j;
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(-dy[2 + i], ref.pi[i], 1e-9) << "Pi of r" << i;
    // The row is nonbasic exactly when it carries a dual.
    EXPECT_EQ(stat[2] == 0, std::fabs(ref.pi[0]) < 1e-9);
    original->Presolve = nullptr;
    ASSERT_EQ(QRXsetintattrarray(original, "VBasis", 0, 2, stat.data()), 0);
    ASSERT_EQ(QRXsetintattrarray(original, "CBasis", 0, 2, stat.data() + 2), 0);
    const Solved again = solve(original);
    EXPECT_EQ(again.status, QRX_OPTIMAL);
    EXPECT_EQ(again.iters, 0) << "the postsolved basis is optimal";
    EXPECT_NEAR(again.obj, ref.obj, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SingletonRoundTrip, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SingletonCase>& i) { return std::string(i.param.label); });

// The hand-over rule by the column's status. A row that gave both bounds takes the
// reduced cost whatever the status, a basic column keeping its position; a row that gave
// one bound takes it only from a column at that bound.
TEST_F(PrepTest, SingletonRowHandOverByStatus) {
  struct Case {
    const char* label;
    int flags;
    int col_status;  // presolved status of the column (99: no basis, the sign of d decides)
    double d;
    bool hands_over;
    int col_after, row_after;
  };
  const Case cases[] = {
      {"both, at lower", 3, -1, 2.0, true, 1, -1},
      {"both, at upper", 3, -2, -2.0, true, 1, -1},
      {"both, superbasic inside the bounds", 3, -3, 2.0, true, 1, -1},
      {"both, basic", 3, 0, 1e-12, true, 0, 1},
      {"both, no basis, reduced cost below the sign test", 3, 99, 4e-7, true, 0, 0},
      {"both, PWL column", 3 | 8, -3, 2.0, true, 1, -1},
      {"lower, at lower", 1, -1, 2.0, true, 1, -1},
      {"lower, superbasic", 1, -3, 2.0, false, -3, 1},
      {"upper, at lower", 2, -1, 2.0, false, -1, 1},
      {"upper, no basis, negative d", 2, 99, -2.0, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecSingletonRow rec{0, 1, c.flags, 2.0, 3.5};
    ReductionRecord r{kRecSingletonRow, &rec, nullptr};
    std::vector<int> col_map{0}, row_map{0, -1};
    PresolveState st{};
    st.work_cols = 1;
    st.work_rows = 2;
    st.col_map = col_map.data();
    st.row_map = row_map.data();
    st.head = &r;
    st.infbound = 1e30;
    double x[1] = {3.5}, s[2] = {0, 0}, d[1] = {c.d}, y[2] = {0, 0};
    int B[1] = {c.col_status}, R[2] = {-1, 1};
    const bool basis = c.col_status != 99;
    ASSERT_EQ(lppost_dual_records(env_, &st, nullptr,
                                  DualVectors{x, s, d, y, basis ? B : nullptr, basis ? R : nullptr}),
              0);
    if (c.hands_over) {
      EXPECT_DOUBLE_EQ(y[1], -c.d / 2.0);
      EXPECT_EQ(d[0], 0.0);
    } else {
      EXPECT_EQ(y[1], 0.0);
      EXPECT_EQ(d[0], c.d);
    }
    if (basis) {
      EXPECT_EQ(B[0], c.col_after);
      EXPECT_EQ(R[1], c.row_after);
    }
  }
}

}  // namespace
