// Dual and basis postsolve on states built by the pushers in dual mode (LP presolve),
// checked against LPs solved by hand: the postsolved x, d = c + A'y, y and statuses must
// be those of the original LP's unique optimal basis.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"
#include "prep_fixture.h"
#include "presolve/lppost_dual.h"
#include "presolve/preplog.h"

namespace {

using preptest::PrepTest;

// A state over the working model's stack with maps given by the test.
struct TestState {
  std::vector<int> col_map, row_map;
  PresolveState st{};
  TestState(const PresolveWork* w, std::vector<int> cols, std::vector<int> rows)
      : col_map(std::move(cols)), row_map(std::move(rows)) {
    st.work_cols = static_cast<int>(col_map.size());
    st.work_rows = static_cast<int>(row_map.size());
    st.col_map = col_map.data();
    st.row_map = row_map.data();
    st.head = w->stack_head;
    st.infbound = 1e30;
  }
};

// A small LP given by dense rows, built through the interface.
struct Lp {
  std::vector<double> obj, lb, ub;
  std::vector<std::vector<double>> rows;
  std::vector<char> sense;
  std::vector<double> rhs;
};

class DualPost : public PrepTest {
 protected:
  void SetUp() override {
    PrepTest::SetUp();
    check_blocks_ = false;  // models keep environment data until the environment goes
  }
  void TearDown() override {
    if (user) user->Presolve = nullptr;  // the state belongs to the test
    QRXfreemodel(user);
    QRXfreemodel(presolved);
    preputil_free_working_model(env_, &w);
    PrepTest::TearDown();
  }
  // The working model over the original LP (dual mode: an LP without quadratic rows).
  void make(const Lp& lp) {
    const int m = static_cast<int>(lp.rows.size()), n = static_cast<int>(lp.obj.size());
    ASSERT_EQ(preputil_create_working_model(env_, m, n, 16, 256, 1, &w), 0);
    for (int j = n - 1; j >= 0; --j)  // pushed in reverse, so the row lists run x0, x1, ...
      for (int i = 0; i < m; ++i) {
        if (lp.rows[i][j] != 0) {
          ASSERT_EQ(preputil_add_nonzero(env_, w, i, j, nullptr, lp.rows[i][j]), 0);
        }
      }
    for (int j = 0; j < n; ++j) {
      w->obj[j] = lp.obj[j];
      w->lb[j] = lp.lb[j];
      w->ub[j] = lp.ub[j];
    }
    user = build(lp);
  }
  SolverModel* build(const Lp& lp) {
    SolverModel* model = nullptr;
    std::vector<double> obj = lp.obj, lb = lp.lb, ub = lp.ub;
    EXPECT_EQ(QRXnewmodel(env_, &model, "lp", static_cast<int>(obj.size()), obj.data(), lb.data(), ub.data(),
                          nullptr, nullptr),
              0);
    for (size_t i = 0; i < lp.rows.size(); ++i) {
      std::vector<int> ind;
      std::vector<double> val;
      for (size_t j = 0; j < lp.rows[i].size(); ++j)
        if (lp.rows[i][j] != 0) {
          ind.push_back(static_cast<int>(j));
          val.push_back(lp.rows[i][j]);
        }
      EXPECT_EQ(QRXaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(), lp.sense[i], lp.rhs[i],
                             nullptr),
                0);
    }
    EXPECT_EQ(QRXupdatemodel(model), 0);
    return model;
  }
  PresolveWork* w = nullptr;
  SolverModel* user = nullptr;
  SolverModel* presolved = nullptr;
};

// min -x0 + 3 x1  s.t. r0: x0 + 2 x1 <= 10,  x0 in [0, 20], x1 in [0, 5].
// x1 fixed at its lower bound 0; the presolved LP min -x0, x0 <= 10 has x0 = 10 basic
// and y0 = 1 (d0 = -1 + y0 = 0). Back: d1 = 3 + 2 y0 = 5 >= 0 at lower: optimal.
TEST_F(DualPost, FixedColumnGetsItsReducedCostAndStatus) {
  make({{-1, 3}, {0, 0}, {20, 5}, {{1, 2}}, {'<'}, {10}});
  presolved = build({{-1}, {0}, {20}, {{1}}, {'<'}, {10}});
  ASSERT_EQ(preputil_push_fixed_column(env_, w, 1, 0.0), 0);
  TestState t(w, {0, -1}, {0});
  // Presolved basis: x0 basic in position 0, the row's slack at its bound.
  const int pstat[] = {0, -1};
  const double pxs[] = {10, 0}, pdy[] = {0, 1};
  std::vector<int> stat(3, 99);
  std::vector<double> xs(3, 99), dy(3, 99);
  ASSERT_EQ(lppost_uncrush_basis(user, user->Data, pstat, pxs, pdy, 1, 2, &t.st, stat.data(), xs.data(),
                                 dy.data(), presolved->Data),
            0);
  EXPECT_EQ(stat, (std::vector<int>{0, -1, -1}));
  EXPECT_EQ(xs, (std::vector<double>{10, 0, 0}));
  EXPECT_EQ(dy, (std::vector<double>{0, 5, 1}));
}

// min x0 + 2 x1  s.t. r0: x0 + x1 = 4,  r1: -x0 + x1 >= -2,  x in [0, 10]^2.
// x1 = 4 - x0 is substituted through r0 (pivot 1); the presolved LP is
// min -x0 (+ 8)  s.t. 2 x0 <= 6 (r1 in its stored '<' form), optimal at x0 = 3 with
// stored y1 = 0.5. By hand on the original: x = (3, 1), both basic, y0 = -1.5 from
// d1 = 2 + y0 - y1 = 0, d0 = 1 + y0 + y1 = 0; the user's sign of the '>' row's dual is
// -0.5, and both rows are tight.
TEST_F(DualPost, SubstitutedColumnGivesTheRowDual) {
  make({{1, 2}, {0, 0}, {10, 10}, {{1, 1}, {-1, 1}}, {'=', '>'}, {4, -2}});
  // r1 held in its stored form x0 - x1 <= 2 in the working model.
  for (MatrixNode* n = w->row_head[1]; n; n = n->next_in_row) n->value = -n->value;
  presolved = build({{-1}, {0}, {10}, {{2}}, {'<'}, {6}});
  // r0's list runs x0, x1: the entries other than the pivot's are the first one.
  ASSERT_EQ(preputil_push_column_substitution(env_, w, 0, 1, 0, w->row_head[0], 1, 4.0, 1.0), 0);
  TestState t(w, {0, -3}, {-3, 0});  // x1 basic in r0, r0 gone with its position given away
  const double px[] = {3}, ps[] = {0}, pd[] = {0}, py[] = {0.5};
  std::vector<double> x(2, 9), s(2, 9), d(2, 9), y(2, 9);
  user->Presolve = &t.st;
  user->Presolved = presolved;
  ASSERT_EQ(lppost_uncrush_duals(user, px, ps, pd, py, x.data(), s.data(), d.data(), y.data()), 0);
  user->Presolved = nullptr;
  EXPECT_EQ(x, (std::vector<double>{3, 1}));
  EXPECT_EQ(d, (std::vector<double>{0, 0}));
  EXPECT_EQ(y, (std::vector<double>{-1.5, -0.5}));
  EXPECT_EQ(s, (std::vector<double>{0, 0}));
  // The basis: x0 basic in the presolved row (working r1), x1 basic in r0.
  const int pstat[] = {0, -1};
  const double pxs[] = {3, 0}, pdy[] = {0, 0.5};
  std::vector<int> stat(4, 99);
  std::vector<double> xs(4, 9), dy(4, 9);
  ASSERT_EQ(lppost_uncrush_basis(user, user->Data, pstat, pxs, pdy, 2, 2, &t.st, stat.data(), xs.data(),
                                 dy.data(), presolved->Data),
            0);
  EXPECT_EQ(stat, (std::vector<int>{1, 0, -1, -1}));
  EXPECT_EQ(xs, (std::vector<double>{3, 1, 0, 0}));
  EXPECT_EQ(dy, (std::vector<double>{0, 0, -1.5, -0.5}));
}

// A compact fixing (pushed outside dual mode) holds no dual information: the duals and
// the basis are refused with 10005 instead of reading fields the record lacks.
TEST_F(DualPost, CompactRecordIsRefused) {
  make({{1, 1}, {0, 0}, {1, 1}, {{1, 1}}, {'<'}, {1}});
  presolved = build({{1}, {0}, {1}, {{1}}, {'<'}, {1}});
  w->is_mip = 1;
  ASSERT_EQ(preputil_push_fixed_column(env_, w, 1, 0.0), 0);
  TestState t(w, {0, -1}, {0});
  const double p1[] = {0}, p0[] = {0};
  std::vector<double> x(2), s(1), d(2), y(1);
  // Without a presolve result there is nothing to map.
  EXPECT_EQ(lppost_uncrush_duals(user, p1, p0, p0, p0, x.data(), s.data(), d.data(), y.data()), 10005);
  user->Presolve = &t.st;
  user->Presolved = presolved;
  EXPECT_EQ(lppost_uncrush_duals(user, p1, p0, p0, p0, x.data(), s.data(), d.data(), y.data()), 10005);
  user->Presolved = nullptr;
  EXPECT_NE(std::string(QRXgeterrormsg(env_)).find("no dual information"), std::string::npos);
  const int pstat[] = {-1, 0};
  std::vector<int> stat(3);
  std::vector<double> xs(3), dy(3);
  EXPECT_EQ(lppost_uncrush_basis(user, user->Data, pstat, p0, p0, 1, 2, &t.st, stat.data(), xs.data(), dy.data(),
                                 presolved->Data),
            10005);
}

// Record rules on hand-filled vectors, one case each: the case names the record.
TEST_F(DualPost, RecordRules) {
  make({{3, 5, 0, 0}, {0, 0, 0, 0}, {3, 10, 10, 10}, {{1, 2, 0, 0}, {1, 0, 0, 0}}, {'<', '<'}, {1, 1}});
  double x[4], s[2], d[4], y[2];
  int B[4], R[2];
  DualVectors v{x, s, d, y, B, R};
  auto run = [&](int cols, int rows) {
    TestState t(w, std::vector<int>(cols, 0), std::vector<int>(rows, 0));
    return lppost_dual_records(env_, &t.st, nullptr, v);
  };
  {
    SCOPED_TRACE("type 8: the entry with the steepest ratio takes the row; y = -mult c");
    int cols[] = {0, 1};
    double coefs[] = {1, -1};
    RecDualRatio rec{1.0, 1, 2, cols, coefs};
    ReductionRecord r{kRecDualRatio, &rec, nullptr};
    w->stack_head = &r;
    d[0] = -2, d[1] = 1, R[1] = 1, y[1] = 0;
    ASSERT_EQ(run(4, 2), 0);
    EXPECT_EQ(y[1], 2.0);  // c = d0 / e0 = -2
    EXPECT_EQ(d[0], 0.0);
    EXPECT_EQ(d[1], -1.0);
    EXPECT_EQ(B[0], 1);
    EXPECT_EQ(B[1], -2);
    EXPECT_EQ(R[1], -1);
    w->stack_head = nullptr;
  }
  {
    SCOPED_TRACE("type 20: x0 = x2 and x1 = x3 merged through r0 (x0 + 2 x1); x0 > 0 carries the row");
    ASSERT_EQ(preputil_push_merged_columns(env_, w, 0, 0, 2, 1, 3, 1.0, 1.0, 1.0, 2.0), 0);
    x[2] = 2, x[3] = 0, d[3] = 4, y[0] = 0, y[1] = 0;  // x0's entry in r1 then adds nothing
    ASSERT_EQ(run(4, 2), 0);
    EXPECT_EQ(x[0], 2.0);
    EXPECT_EQ(x[1], 0.0);
    EXPECT_EQ(y[0], -3.0);  // -cost_a / coef_a
    EXPECT_EQ(d[0], 0.0);
    EXPECT_EQ(d[1], -1.0);  // 5 + 2 y
    EXPECT_EQ(d[3], 5.0);   // 4 - d1
    EXPECT_EQ(B[1], -1);
    w->stack_head = nullptr;
  }
  {
    SCOPED_TRACE("type 5: a negative dual moves to the other row, divided by the factor; statuses swap");
    ASSERT_EQ(preputil_push_record_5(env_, w, 0, 1, 2.0), 0);
    y[0] = -2, y[1] = 0, R[0] = -1, R[1] = 1;
    ASSERT_EQ(run(4, 2), 0);
    EXPECT_EQ(y[0], 0.0);
    EXPECT_EQ(y[1], -1.0);
    EXPECT_EQ(R[0], 1);
    EXPECT_EQ(R[1], -1);
    w->stack_head = nullptr;  // records stay in the pool; the next case starts a new stack
  }
  {
    SCOPED_TRACE("type 7: a lower bound from row 1 (coefficient 2) at which x0 sits binds the row");
    ASSERT_EQ(preputil_push_record_7(env_, w, 0, 1, kBoundLower, 2.0, 0.0), 0);
    x[0] = 0, d[0] = 2, y[1] = 0, B[0] = -1, R[1] = 1;
    ASSERT_EQ(run(4, 2), 0);
    EXPECT_EQ(y[1], -1.0);
    EXPECT_EQ(d[0], 0.0);
    EXPECT_EQ(B[0], 1);
    EXPECT_EQ(R[1], -1);
    // At its upper bound the lower-bound row does not bind: nothing moves.
    d[0] = -2, B[0] = -2, y[1] = 0;
    ASSERT_EQ(run(4, 2), 0);
    EXPECT_EQ(d[0], -2.0);
    EXPECT_EQ(y[1], 0.0);
    w->stack_head = nullptr;
  }
  {
    SCOPED_TRACE("type 4: m = 5 splits into kept 0 (at lower) and gone 5 (takes kept's basic status)");
    ASSERT_EQ(preputil_push_parallel_columns(env_, w, 0, 1, 0, 0, 0, 3, 10, 1.0), 0);
    x[0] = 5, x[1] = 0, d[0] = 0, B[0] = 1, B[1] = -1;
    ASSERT_EQ(run(4, 2), 0);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(x[1], 5.0);
    EXPECT_EQ(d[1], 0.0);
    EXPECT_EQ(B[0], -1);
    EXPECT_EQ(B[1], 1);
    w->stack_head = nullptr;
  }
  {
    SCOPED_TRACE("type 10: the column becomes the row's slack and hands its status to the row");
    ASSERT_EQ(preputil_push_record_10(env_, w, 0, 2), 0);
    x[2] = 0.25, B[2] = 1, R[0] = -1;
    ASSERT_EQ(run(4, 2), 0);
    EXPECT_EQ(s[0], 0.25);
    EXPECT_EQ(R[0], 1);
    w->stack_head = nullptr;
  }
}

// Parallel rows r0 and r1 (ratio 2) merged into r0 with a split slack: with a presolved
// basis the slack's status says which row binds; without one a negative dual moves.
TEST_F(DualPost, ParallelRowsByTheSplitSlackStatus) {
  make({{0}, {0}, {1}, {{1}, {2}}, {'<', '<'}, {1, 2}});
  RecParallelRows rec{0, 1, 0, 0, 1.0, 2.0, 2.0, nullptr, nullptr};
  ReductionRecord r{kRecParallelRows, &rec, nullptr};
  w->stack_head = &r;
  TestState t(w, {0}, {0, -1});
  t.st.n_kept_cols = 1;  // the split slack is presolved column 1
  struct Case {
    int slack;       // presolved status of the split slack
    double y0, y1;   // expected duals from y = (-3, 0)
    int r0, r1;      // expected row statuses from R = (-1, 0)
  };
  const Case cases[] = {{0, 0, 0, 1, 1}, {-2, 0, -6, 1, -1}, {-1, -3, 0, -1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slack);
    double x[1] = {0}, s[2] = {0, 0}, d[1] = {0}, y[2] = {-3, 0};
    int B[1] = {0}, R[2] = {-1, 0};
    const int pstat[] = {0, c.slack, -1};
    ASSERT_EQ(lppost_dual_records(env_, &t.st, pstat, DualVectors{x, s, d, y, B, R}), 0);
    EXPECT_EQ(y[0], c.y0);
    EXPECT_EQ(y[1], c.y1);
    EXPECT_EQ(R[0], c.r0);
    EXPECT_EQ(R[1], c.r1);
  }
  double x[1] = {0}, s[2] = {0, 0}, d[1] = {0}, y[2] = {-3, 0};
  ASSERT_EQ(lppost_dual_records(env_, &t.st, nullptr, DualVectors{x, s, d, y, nullptr, nullptr}), 0);
  EXPECT_EQ(y[0], 0.0);
  EXPECT_EQ(y[1], -6.0);
  w->stack_head = nullptr;
}

}  // namespace
