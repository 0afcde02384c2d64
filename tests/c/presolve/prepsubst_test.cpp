// The column substitution engine: hand-worked requests (chains, cycles, rejections,
// QUOR_PAR_PREQSUBST, cancellation, SOS1 repair, quadratic terms) and an invariant on
// seeded random requests: every point of the reduced model, postsolved through the
// pushed records, has the original row activities and objective.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "prep_model.h"
#include "presolve/lppost.h"
#include "presolve/preplog.h"
#include "presolve/prepsubst.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

using preptest::build_small;
using preptest::Dense;
using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

// The quadratic data a test attaches: objective 1/2 x'Qx (diagonal and symmetric
// off-diagonal triplets, each off-diagonal pair given once) and quadratic rows.
struct QuadRow {
  std::vector<std::pair<int, double>> lin;
  std::vector<std::tuple<int, int, double>> prod;
  double rhs;
};

struct Quad {
  std::vector<double> diag;                               // empty: no Q
  std::vector<std::tuple<int, int, double>> off;          // (i, j, Q_ij), i != j
  std::vector<QuadRow> rows;
};

template <class T>
T* tracked(SolverEnv* env, std::size_t n) {
  return static_cast<T*>(malloc_calloc(env, std::max<std::size_t>(n, 1), sizeof(T)));
}

// Attaches q to w (arrays through the tracked allocator, freed with w) and sets flags.
void attach_quad(SolverEnv* env, PresolveWork* w, const Quad& q) {
  const int n = w->num_cols;
  if (!q.diag.empty()) {
    w->q_diag = tracked<double>(env, w->col_capacity);
    for (int j = 0; j < n; ++j) {
      w->q_diag[j] = q.diag[j];
      if (q.diag[j] != 0) w->col_flags[j] |= kColQuadObj;
    }
    if (!q.off.empty()) {
      w->q_len = tracked<int>(env, w->col_capacity);
      w->q_begin = tracked<int>(env, w->col_capacity + 1);
      w->q_index = tracked<int>(env, 2 * q.off.size());
      w->q_value = tracked<double>(env, 2 * q.off.size());
      for (auto [i, j, v] : q.off) ++w->q_len[i], ++w->q_len[j];
      for (int j = 0; j < w->col_capacity; ++j) w->q_begin[j + 1] = w->q_begin[j] + w->q_len[j];
      std::vector<int> fill(w->q_begin, w->q_begin + n);
      for (auto [i, j, v] : q.off) {
        w->q_index[fill[i]] = j, w->q_value[fill[i]++] = v;
        w->q_index[fill[j]] = i, w->q_value[fill[j]++] = v;
        w->col_flags[i] |= kColQuadObj, w->col_flags[j] |= kColQuadObj;
      }
    }
  }
  if (q.rows.empty()) return;
  ASSERT_EQ(preputil_add_general_rows(env, w, static_cast<int>(q.rows.size())), 0);
  std::size_t lin = 0, prod = 0;
  for (const QuadRow& r : q.rows) lin += r.lin.size() + r.prod.size(), prod += r.prod.size();
  w->qrow_lin_col = tracked<int>(env, lin);
  w->qrow_lin_val = tracked<double>(env, lin);
  w->qrow_quad_col1 = tracked<int>(env, prod);
  w->qrow_quad_col2 = tracked<int>(env, prod);
  w->qrow_quad_val = tracked<double>(env, prod);
  int la = 0, pa = 0;
  for (std::size_t r = 0; r < q.rows.size(); ++r) {
    w->qrow_lin_begin[r] = la;
    for (auto [j, v] : q.rows[r].lin) {
      w->qrow_lin_col[la] = j, w->qrow_lin_val[la++] = v;
      w->col_flags[j] |= kColQrowLin;
    }
    w->qrow_lin_end[r] = la;
    la += static_cast<int>(q.rows[r].prod.size());
    w->qrow_quad_begin[r] = pa;
    for (auto [i, j, v] : q.rows[r].prod) {
      w->qrow_quad_col1[pa] = i, w->qrow_quad_col2[pa] = j, w->qrow_quad_val[pa++] = v;
      w->col_flags[i] |= kColQrowQuad, w->col_flags[j] |= kColQrowQuad;
    }
    w->qrow_quad_end[r] = pa;
    w->qrow_rhs[r] = q.rows[r].rhs;
  }
  w->qrow_lin_begin[q.rows.size()] = la;
  w->qrow_quad_begin[q.rows.size()] = pa;
}

// Values of a model at a point: row activities minus rhs, quadratic rows likewise, and
// the objective with its constant.
struct Eval {
  std::vector<double> rows, qrows;
  double obj = 0;
};

Eval evaluate(const PresolveWork* w, const std::vector<double>& x) {
  Eval e;
  e.rows.assign(w->num_rows, 0.0);
  for (int i = 0; i < w->num_rows; ++i) {
    if (w->row_len[i] < 0) continue;
    double act = -w->rhs[i];
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row)
      if (n->col >= 0) act += n->value * x[n->col];
    e.rows[i] = act;
  }
  e.obj = w->obj_const;
  for (int j = 0; j < w->num_cols; ++j) {
    if (w->col_len[j] < -1) continue;  // gone from the model
    e.obj += w->obj[j] * x[j];
    if (w->q_diag) e.obj += 0.5 * w->q_diag[j] * x[j] * x[j];
    if (w->q_len)
      for (int p = w->q_begin[j]; p < w->q_begin[j] + w->q_len[j]; ++p) e.obj += 0.5 * w->q_value[p] * x[j] * x[w->q_index[p]];
  }
  for (int r = 0; r < w->num_quad_rows; ++r) {
    double v = -w->qrow_rhs[r];
    for (int p = w->qrow_lin_begin[r]; p < w->qrow_lin_end[r]; ++p) v += w->qrow_lin_val[p] * x[w->qrow_lin_col[p]];
    for (int p = w->qrow_quad_begin[r]; p < w->qrow_quad_end[r]; ++p)
      v += w->qrow_quad_val[p] * x[w->qrow_quad_col1[p]] * x[w->qrow_quad_col2[p]];
    e.qrows.push_back(v);
  }
  return e;
}

// The columns' values from the survivors' values through the records pushed (newest
// first, as postsolve applies them).
std::vector<double> postsolve(const PresolveWork* w, std::vector<double> x) {
  for (const ReductionRecord* r = w->stack_head; r; r = r->next) lppost_apply_primal_record(r, x.data(), 1e-5, 1e30);
  return x;
}

void expect_same(const Eval& a, const Eval& b, const std::string& label) {
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (std::size_t i = 0; i < a.rows.size(); ++i) EXPECT_NEAR(a.rows[i], b.rows[i], 1e-9 * (1 + std::fabs(a.rows[i]))) << label << " row " << i;
  ASSERT_EQ(a.qrows.size(), b.qrows.size());
  for (std::size_t i = 0; i < a.qrows.size(); ++i) EXPECT_NEAR(a.qrows[i], b.qrows[i], 1e-9 * (1 + std::fabs(a.qrows[i]))) << label << " qrow " << i;
  EXPECT_NEAR(a.obj, b.obj, 1e-9 * (1 + std::fabs(a.obj))) << label << " objective";
}

// The activities kept by the engine agree with a fresh computation (both outward-rounded,
// so within a small relative slack) and the infinite counts exactly.
void expect_activities_fresh(SolverEnv* env, PresolveWork* w) {
  std::vector<double> mx(w->row_max_act, w->row_max_act + w->num_rows), mn(w->row_min_act, w->row_min_act + w->num_rows);
  std::vector<int> ix(w->row_max_inf, w->row_max_inf + w->num_rows), in(w->row_min_inf, w->row_min_inf + w->num_rows);
  lpprep_recompute_row_activities(w, env, 0, nullptr);
  for (int i = 0; i < w->num_rows; ++i) {
    if (w->row_len[i] < 0) continue;
    EXPECT_NEAR(mx[i], w->row_max_act[i], 1e-9 * (1 + std::fabs(mx[i]))) << "row " << i;
    EXPECT_NEAR(mn[i], w->row_min_act[i], 1e-9 * (1 + std::fabs(mn[i]))) << "row " << i;
    EXPECT_EQ(ix[i], w->row_max_inf[i]) << "row " << i;
    EXPECT_EQ(in[i], w->row_min_inf[i]) << "row " << i;
  }
}

class SubstTest : public PrepTest {
 protected:
  // Builds m (with q), runs the request, and checks the invariants on a few points of
  // the reduced model. Returns the engine's code.
  int run(const SmallModel& m, const Quad& q, std::vector<int>& target, std::vector<double>* scale,
          std::vector<double>* offset) {
    EXPECT_EQ(build_small(env_, m, 1, &o_.w), 0);
    attach_quad(env_, o_.w, q);
    PresolveWork* w = o_.w;
    before_ = snapshot();
    const int rc = prepsubst_apply_substitutions(w, env_, target.data(), scale ? scale->data() : nullptr,
                                                 offset ? offset->data() : nullptr);
    return rc;
  }
  // A copy of the model's values at a few seeded points, kept for the check after.
  struct Snapshot {
    std::vector<std::vector<double>> points;
    std::vector<Eval> values;
  };
  Snapshot snapshot() {
    Snapshot s;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> d(-3, 3);
    for (int k = 0; k < 3; ++k) {
      std::vector<double> x(o_.w->num_cols);
      for (double& v : x) v = std::round(8 * d(rng)) / 8;
      s.points.push_back(x);
    }
    return s;
  }
  // Every point of the reduced model, postsolved, gives the original values there.
  void expect_postsolve_exact(const SmallModel& m, const Quad& q) {
    WorkOwner orig(env_);
    ASSERT_EQ(build_small(env_, m, 1, &orig.w), 0);
    attach_quad(env_, orig.w, q);
    for (const auto& y : before_.points) {
      const std::vector<double> x = postsolve(o_.w, y);
      std::vector<double> yr = y;
      for (int j = 0; j < o_.w->num_cols; ++j) yr[j] = o_.w->col_len[j] == kColSubstituted ? 0.0 : x[j];
      expect_same(evaluate(orig.w, x), evaluate(o_.w, yr), "postsolved point");
    }
    expect_activities_fresh(env_, o_.w);
  }
  // Frees the working model (the free leaves the handle as it was).
  void drop() {
    preputil_free_working_model(env_, &o_.w);
    o_.w = nullptr;
  }
  WorkOwner o_{nullptr};
  Snapshot before_;
  void SetUp() override {
    PrepTest::SetUp();
    o_.env = env_;
  }
  void TearDown() override {
    drop();
    PrepTest::TearDown();
  }
};

// Three columns in two rows; used by most cases.
SmallModel three() {
  SmallModel m;
  m.rows = {{{0, 1}, {1, 2}, {2, 1}}, {{0, 3}, {2, -1}}};
  m.sense = "<=";
  m.rhs = {4, 1};
  // Substituted columns are free: the engine moves no bound onto a target.
  m.lb = {-1e30, -1e30, -10};
  m.ub = {1e30, 1e30, 10};
  m.obj = {1, -2, 0.5};
  m.vtype = "CCC";
  return m;
}

TEST_F(SubstTest, ChainComposesAndMovesEntries) {
  // x0 = 2 x1 + 1 and x1 = 3 x2 - 1 give x0 = 6 x2 - 1.
  const SmallModel m = three();
  std::vector<int> t = {1, 2, -1};
  std::vector<double> s = {2, 3, 0}, o = {1, -1, 0};
  ASSERT_EQ(run(m, {}, t, &s, &o), 0);
  EXPECT_EQ(t, (std::vector<int>{2, 2, -1}));
  EXPECT_DOUBLE_EQ(s[0], 6);
  EXPECT_DOUBLE_EQ(o[0], -1);
  // Row 0: x0 + 2 x1 + x2 = (6 + 6 + 1) x2 - 1 - 2 <= 4; row 1: (18 - 1) x2 - 3 = 1.
  preptest::expect_matrix(o_.w, Dense{{{0, 2}, 13.0}, {{1, 2}, 17.0}});
  EXPECT_DOUBLE_EQ(o_.w->rhs[0], 7);
  EXPECT_DOUBLE_EQ(o_.w->rhs[1], 4);
  EXPECT_DOUBLE_EQ(o_.w->obj[2], 0.5 + 6 - 6);
  EXPECT_EQ(o_.w->removed_cols, 2);
  expect_postsolve_exact(m, {});
}

TEST_F(SubstTest, TwoCycleSubstitutesOneColumnOnly) {
  const SmallModel m = three();
  std::vector<int> t = {1, 0, -1};
  std::vector<double> s = {2, 0.5, 1}, o = {0, 0, 0};
  ASSERT_EQ(run(m, {}, t, &s, &o), 0);
  EXPECT_EQ((t[0] >= 0) + (t[1] >= 0), 1);
  EXPECT_EQ(o_.w->removed_cols, 1);
  EXPECT_EQ(o_.w->col_len[0] == kColSubstituted, t[0] == 1);
  expect_postsolve_exact(m, {});
}

TEST_F(SubstTest, CancellationDeletesTheEntry) {
  // x0 = -x2 + 1e-12-ish: row 1 gets 3 x0 - x2 = (-3 - 1) x2 ... and row 0 x0 + x2 cancels.
  SmallModel m = three();
  std::vector<int> t = {2, -1, -1};
  std::vector<double> s = {-1 + 1e-11, 1, 1}, o = {0.5, 0, 0};
  ASSERT_EQ(run(m, {}, t, &s, &o), 0);
  preptest::expect_matrix(o_.w, Dense{{{0, 1}, 2.0}, {{1, 2}, 3 * (-1 + 1e-11) - 1}});
  EXPECT_EQ(o_.w->row_len[0], 1);
}

struct RejectCase {
  const char* name;
  std::uint32_t flag;  // set on column 0
  int preqsubst;
  double offset;      // of column 0
  bool substituted;
};

class SubstReject : public SubstTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(SubstReject, FlagsAndQuadraticSetting) {
  const RejectCase& c = GetParam();
  ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_PREQSUBST", c.preqsubst), 0);
  SmallModel m = three();
  ASSERT_EQ(build_small(env_, m, 1, &o_.w), 0);
  o_.w->col_flags[0] |= c.flag;
  std::vector<int> t = {1, -1, -1};
  std::vector<double> s = {1, 1, 1}, o = {c.offset, 0, 0};
  ASSERT_EQ(prepsubst_apply_substitutions(o_.w, env_, t.data(), s.data(), o.data()), 0);
  EXPECT_EQ(t[0], c.substituted ? 1 : -1);
  EXPECT_EQ(o_.w->col_len[0] == kColSubstituted, c.substituted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubstReject,
    ::testing::Values(RejectCase{"Sos2", kColSos2, -1, 0, false}, RejectCase{"Pwl", kColPwl, -1, 0, false},
                      RejectCase{"GenOperand", kColGenOperand, -1, 0, false},
                      RejectCase{"Sos1NoOffset", kColSos1, -1, 0, true},
                      RejectCase{"Sos1Offset", kColSos1, -1, 1, false},
                      RejectCase{"QObjSetting0", kColQuadObj, 0, 0, false},
                      RejectCase{"QRowSetting0", kColQrowLin, 0, 0, false},
                      RejectCase{"QObjOffsetSetting1", kColQuadObj, 1, 1, true},
                      RejectCase{"QRowOffsetSetting1", kColQrowLin, 1, 1, false},
                      RejectCase{"QProdNoOffsetSetting1", kColQrowQuad, 1, 0, true},
                      RejectCase{"QRowOffsetDefault", kColQrowQuad, -1, 1, true}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(SubstTest, RemovedTargetRejected) {
  ASSERT_EQ(build_small(env_, three(), 1, &o_.w), 0);
  o_.w->col_len[1] = -2;
  std::vector<int> t = {1, -1, -1};
  ASSERT_EQ(prepsubst_apply_substitutions(o_.w, env_, t.data(), nullptr, nullptr), 0);
  EXPECT_EQ(t[0], -1);
  EXPECT_EQ(o_.w->col_len[0], 2);
}

// Columns 0 and 1 of one SOS1 set {0, 1, 2} merge into 2: 2 is then twice in the set.
TEST_F(SubstTest, Sos1DoubledMemberFixedAtZeroOrInfeasible) {
  for (const double lb2 : {-1.0, 1.0}) {
    SmallModel m = three();
    m.lb[2] = lb2;
    ASSERT_EQ(build_small(env_, m, 1, &o_.w), 0);
    const int type = 1, beg[2] = {0, 3}, mem[3] = {0, 1, 2};
    ASSERT_EQ(preputil_add_sos(env_, o_.w, 1, &type, beg, mem), 0);
    preputil_mark_sos_members(o_.w, 0, 1, nullptr);
    std::vector<int> t = {2, 2, -1};
    const int rc = prepsubst_apply_substitutions(o_.w, env_, t.data(), nullptr, nullptr);
    if (lb2 > 0) {
      EXPECT_EQ(rc, 3);
      EXPECT_EQ(o_.w->bad_sos, 0);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(o_.w->lb[2], 0);
      EXPECT_EQ(o_.w->ub[2], 0);
      EXPECT_EQ(o_.w->sos_end[0] - o_.w->sos_begin[0], 1);
      EXPECT_EQ(o_.w->sos_member[o_.w->sos_begin[0]], 2);
    }
    for (int j = 0; j < o_.w->dim.dim; ++j) ASSERT_EQ(o_.w->dim.int_zero[j], 0) << "counters left behind";
    drop();
  }
}

TEST_F(SubstTest, OffDiagonalTermOfMergedColumnsBecomesDiagonal) {
  // 1/2 x'Qx with Q_01 = 3 (objective term 3 x0 x1) and Q_22 = 1; x0 = x1 + 2.
  SmallModel m = three();
  Quad q;
  q.diag = {0, 0, 1};
  q.off = {{0, 1, 3.0}, {1, 2, -1.0}};
  std::vector<int> t = {1, -1, -1};
  std::vector<double> s = {1, 1, 1}, o = {2, 0, 0};
  ASSERT_EQ(run(m, q, t, &s, &o), 0);
  // 3 (x1 + 2) x1 = 3 x1^2 + 6 x1: diagonal 6 (1/2 Q_11 x1^2), cost of x1 up by 6.
  EXPECT_DOUBLE_EQ(o_.w->q_diag[1], 6);
  EXPECT_DOUBLE_EQ(o_.w->obj[1], -2 + 6 + 1);
  EXPECT_EQ(o_.w->q_len[0], 0);
  EXPECT_EQ(o_.w->q_len[1], 1);
  EXPECT_EQ(o_.w->col_flags[0] & kColQuadObj, 0u);
  EXPECT_EQ(o_.w->qobj_pass_flag, 1);
  expect_postsolve_exact(m, q);
}

TEST_F(SubstTest, QuadraticRowsSubstituted) {
  SmallModel m = three();
  Quad q;
  q.rows = {QuadRow{{{0, 1.0}, {2, -2.0}}, {{0, 1, 2.0}, {0, 0, 1.0}}, 3.0}, QuadRow{{{1, 4.0}}, {{1, 2, 1.0}}, -1.0}};
  std::vector<int> t = {2, 2, -1};
  std::vector<double> s = {-2, 0.5, 1}, o = {1, -3, 0};
  ASSERT_EQ(run(m, q, t, &s, &o), 0);
  EXPECT_EQ(o_.w->qrow_pass_value, 2);
  for (int r = 0; r < 2; ++r)
    for (int p = o_.w->qrow_quad_begin[r]; p < o_.w->qrow_quad_end[r]; ++p) {
      EXPECT_EQ(o_.w->qrow_quad_col1[p], 2);
      EXPECT_EQ(o_.w->qrow_quad_col2[p], 2);
    }
  EXPECT_NE(o_.w->col_flags[2] & kColQrowQuad, 0u);
  EXPECT_EQ(o_.w->col_flags[0] & (kColQrowQuad | kColQrowLin), 0u);
  expect_postsolve_exact(m, q);
}

// Seeded random models and requests (chains, cycles, shared targets, scales and
// offsets, Q terms): every postsolved point of the reduced model keeps the original
// row activities and objective and the requested relations, and the kept activities
// match a fresh computation.
TEST_F(SubstTest, RandomRequestsKeepEveryPoint) {
  std::mt19937 rng(49);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int k = 0; k < 40; ++k) {
    SmallModel m;
    const int n = pick(3, 7), rows = pick(1, 5);
    for (int j = 0; j < n; ++j) {
      m.lb.push_back(pick(0, 3) == 0 ? -1e30 : -pick(0, 4));
      m.ub.push_back(pick(0, 3) == 0 ? 1e30 : pick(0, 4));
      m.obj.push_back(pick(-3, 3));
    }
    m.vtype = std::string(n, 'C');
    for (int i = 0; i < rows; ++i) {
      std::vector<std::pair<int, double>> row;
      for (int j = 0; j < n; ++j)
        if (pick(0, 1)) row.push_back({j, pick(-4, 4) * 0.5});
      m.rows.push_back(row);
      m.sense.push_back("<="[pick(0, 1)]);
      m.rhs.push_back(pick(-5, 5));
    }
    // Requests consistent with x_j = alpha_j z + beta_j for one hidden z, as callers'
    // relations are: any chain or cycle composes to the same relation.
    std::vector<double> alpha(n), beta(n);
    for (int j = 0; j < n; ++j) alpha[j] = std::ldexp(pick(0, 1) ? 1.0 : -1.0, pick(-1, 1)), beta[j] = pick(-2, 2);
    std::vector<int> t(n, -1);
    std::vector<double> s(n, 1.0), o(n, 0.0);
    for (int j = 0; j < n; ++j) {
      if (pick(0, 2) == 0) continue;
      t[j] = pick(0, n - 1);
      s[j] = alpha[j] / alpha[t[j]];
      o[j] = beta[j] - s[j] * beta[t[j]];
      m.lb[j] = -1e30, m.ub[j] = 1e30;
    }
    Quad q;
    if (pick(0, 1)) {
      for (int j = 0; j < n; ++j) q.diag.push_back(pick(0, 2));
      for (int e = pick(0, 3); e > 0; --e) {
        const int a = pick(0, n - 1), b = pick(0, n - 1);
        if (a != b) q.off.push_back({a, b, static_cast<double>(pick(-2, 2))});
      }
    }
    const std::vector<int> t0 = t;
    const std::vector<double> s0 = s, o0 = o;
    ASSERT_EQ(run(m, q, t, &s, &o), 0) << "model " << k;
    for (int j = 0; j < n; ++j)
      if (t[j] >= 0) {
        EXPECT_EQ(o_.w->col_len[j], kColSubstituted);
        EXPECT_GE(o_.w->col_len[t[j]], 0) << "target substituted too";
      }
    expect_postsolve_exact(m, q);
    // Every column substituted keeps the relation it was asked for.
    for (const auto& y : before_.points) {
      const std::vector<double> x = postsolve(o_.w, y);
      for (int j = 0; j < n; ++j)
        if (t[j] >= 0) {
          EXPECT_NEAR(x[j], s0[j] * x[t0[j]] + o0[j], 1e-9 * (1 + std::fabs(x[j]))) << "column " << j;
        }
    }
    if (HasFailure()) {
      ADD_FAILURE() << "model " << k;
      return;
    }
    drop();
  }
}

}  // namespace

// ---- Equation aggregation ----

struct AggCase {
  const char* name;
  SmallModel model;
  int mode;
  int preqsubst;
  std::vector<int> eliminated;  // columns substituted, ascending
  int status;
};

class AggTest : public SubstTest, public ::testing::WithParamInterface<AggCase> {
 protected:
  // For seeded values of the surviving columns (fixed ones at their value), the
  // postsolved point gives every kept row its reduced value and satisfies every row the
  // pass deleted.
  void expect_no_equation_lost(const SmallModel& m) {
    WorkOwner orig(env_);
    ASSERT_EQ(build_small(env_, m, 1, &orig.w), 0);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-4, 4);
    for (int k = 0; k < 3; ++k) {
      std::vector<double> y(o_.w->num_cols, 0.0);
      for (int j = 0; j < o_.w->num_cols; ++j) y[j] = o_.w->lb[j] == o_.w->ub[j] ? o_.w->lb[j] : std::round(4 * d(rng)) / 4;
      const std::vector<double> x = postsolve(o_.w, y);
      const Eval a = evaluate(orig.w, x), b = evaluate(o_.w, y);
      for (int i = 0; i < o_.w->num_rows; ++i) {
        const double want = o_.w->row_len[i] >= 0 ? b.rows[i] : 0.0;
        EXPECT_NEAR(a.rows[i], want, 1e-9 * (1 + std::fabs(want))) << "row " << i;
      }
      EXPECT_NEAR(a.obj, b.obj, 1e-9 * (1 + std::fabs(a.obj)));
    }
    expect_activities_fresh(env_, o_.w);
  }
  int aggregate(const SmallModel& m, int mode, int* status) {
    EXPECT_EQ(build_small(env_, m, 1, &o_.w), 0);
    return prepsubst_aggregate_equations(o_.w, env_, mode, o_.w->num_rows, nullptr, status);
  }
};

SmallModel doubleton(std::vector<double> a, double b, std::string types, std::vector<double> lb = {-5, -5},
                     std::vector<double> ub = {5, 5}) {
  SmallModel m;
  // Column 1 has fewer entries: between equals it is the one eliminated.
  m.rows = {{{0, a[0]}, {1, a[1]}}, {{0, 1}}};
  m.sense = "=<";
  m.rhs = {b, 100};
  m.lb = lb;
  m.ub = ub;
  m.obj = {1, 2};
  m.vtype = types;
  return m;
}

TEST_P(AggTest, Cases) {
  const AggCase& c = GetParam();
  ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_PREQSUBST", c.preqsubst), 0);
  int status = -1;
  ASSERT_EQ(aggregate(c.model, c.mode, &status), 0);
  ASSERT_EQ(status, c.status);
  if (status != 0) return;
  std::vector<int> gone;
  for (int j = 0; j < o_.w->num_cols; ++j)
    if (o_.w->col_len[j] == kColSubstituted) gone.push_back(j);
  EXPECT_EQ(gone, c.eliminated);
  expect_no_equation_lost(c.model);
}

SmallModel with_flag_model() {
  // x0 - x1 = 1 and x2 - x3 = 0; columns 0 and 2 sit in a quadratic row's linear part.
  SmallModel m;
  m.rows = {{{0, 1}, {1, -1}}, {{2, 1}, {3, -1}}};
  m.sense = "==";
  m.rhs = {1, 0};
  m.lb = {-1e30, 0, -1e30, 0};
  m.ub = {1e30, 3, 1e30, 3};
  m.obj = {1, 0, 1, 0};
  m.vtype = "CCCC";
  return m;
}

SmallModel switch_model() {
  // x0 + x1 + x2 - 3 z = 0 with binaries: every x_j = z.
  SmallModel m;
  m.rows = {{{0, 1}, {1, 1}, {2, 1}, {3, -3}}, {{0, 2}, {1, -1}}};
  m.sense = "=<";
  m.rhs = {0, 1};
  m.lb = {0, 0, 0, 0};
  m.ub = {1, 1, 1, 1};
  m.obj = {1, -1, 2, 0.5};
  m.vtype = "BBBB";
  return m;
}

SmallModel chain_model(double link) {
  // x0 = link x1 + 1, x1 = link x2 - 1, x2 = link x3: each a doubleton, x3 the root.
  SmallModel m;
  m.rows = {{{0, 1}, {1, -link}}, {{1, 1}, {2, -link}}, {{2, 1}, {3, -link}}, {{0, 1}, {3, 1}}};
  m.sense = "===<";
  m.rhs = {1, -1, 0, 50};
  m.lb = {-1e30, -1e30, -1e30, -10};
  m.ub = {1e30, 1e30, 1e30, 10};
  m.obj = {1, 1, 1, 1};
  m.vtype = "CCCC";
  return m;
}

SmallModel forced_half() {
  // x0 - x1 = 0 merges x0 into x1; then x0 + x1 = 5 reads 2 x1 = 5 for an integer.
  SmallModel m;
  m.rows = {{{0, 1}, {1, -1}}, {{0, 1}, {1, 1}}};
  m.sense = "==";
  m.rhs = {0, 5};
  m.lb = {0, 0};
  m.ub = {10, 10};
  m.vtype = "II";
  return m;
}

INSTANTIATE_TEST_SUITE_P(
    Aggregation, AggTest,
    ::testing::Values(
        AggCase{"IntegerAndContinuousEliminatesContinuous", doubleton({1, 1}, 0, "IC"), 0, -1, {1}, 0},
        AggCase{"IntegralQuotientsEliminateSmallerCoefficient", doubleton({3, 6}, 9, "II", {-20, -5}, {20, 5}), 0, -1, {0}, 0},
        AggCase{"FractionalQuotientLeftAlone", doubleton({3, 6}, 4, "II"), 0, -1, {}, 0},
        AggCase{"TinyRhsLeftAlone", doubleton({1, -1}, 5e-7, "CC"), 0, -1, {}, 0},
        AggCase{"ZeroRhsUsed", doubleton({1, -1}, 0, "CC"), 0, -1, {1}, 0},
        AggCase{"FixedColumnLeftAlone", doubleton({1, -1}, 0, "CC", {-5, 2}, {5, 2}), 0, -1, {}, 0},
        AggCase{"BinaryKeptAgainstInteger", doubleton({1, -1}, 0, "BI", {0, 0}, {1, 1}), 0, -1, {1}, 0},
        AggCase{"SwitchRowGivesEqualBinaries", switch_model(), 0, -1, {0, 1, 2}, 0},
        AggCase{"ChainComposed", chain_model(2), 0, -1, {0, 1, 2}, 0},
        AggCase{"TinyComposedScaleStillSubstituted", chain_model(1e-4), 0, -1, {0, 1, 2}, 0},
        AggCase{"IntegerForcedToHalfInfeasible", forced_half(), 0, -1, {}, 3}),
    [](const auto& i) { return std::string(i.param.name); });

// A column in a quadratic row's linear part (the flagged side of each row is the one
// eliminated): never with mode 0; with mode 1 and QUOR_PAR_PREQSUBST 1 only without
// offset (row 1, not row 0); with 2 both.
TEST_F(AggTest, QuadraticRowColumnsFollowModeAndSetting) {
  struct Case {
    int mode, preq;
    std::vector<int> gone;
  };
  for (const Case& c : {Case{0, -1, {}}, Case{1, 1, {2}}, Case{2, 2, {0, 2}}, Case{2, 0, {}}}) {
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_PREQSUBST", c.preq), 0);
    const SmallModel m = with_flag_model();
    ASSERT_EQ(build_small(env_, m, 1, &o_.w), 0);
    o_.w->col_flags[0] |= kColQrowLin;
    o_.w->col_flags[2] |= kColQrowLin;
    int status = -1;
    ASSERT_EQ(prepsubst_aggregate_equations(o_.w, env_, c.mode, 2, nullptr, &status), 0);
    EXPECT_EQ(status, 0);
    std::vector<int> gone;
    for (int j = 0; j < 4; ++j)
      if (o_.w->col_len[j] == kColSubstituted) gone.push_back(j);
    EXPECT_EQ(gone, c.gone) << "mode " << c.mode << " setting " << c.preq;
    drop();
  }
}

TEST_F(AggTest, SingleColumnEquation) {
  struct Case {
    double a, b, lb, ub;
    char type;
    int status, done, skip;
    double fixed;  // value when done and fixed
  };
  const Case cases[] = {
      {-1, 5, 0, 10, 'C', 0, 1, 0, 2.5},    // 2x = 5
      {-1, 5, 0, 10, 'I', 3, 0, 0, 0},      // an integer forced to 2.5
      {1, 3, 0, 10, 'C', 3, 0, 0, 0},       // 0 = 3
      {1, 5e-7, 0, 10, 'C', 0, 0, 1, 0},    // 0 = 5e-7: left
      {0.5, 0, -1, 1, 'C', 0, 1, 0, 0},     // x = 0
      {0.5, 0, 1, 2, 'C', 3, 0, 0, 0},      // x = 0 outside the bounds
      {1, 0, -1, 1, 'C', 0, 1, 0, 1e100},   // void: nothing fixed
  };
  for (const Case& c : cases) {
    SmallModel m;
    m.rows = {{{0, 1}}};
    m.sense = "<";
    m.rhs = {10};
    m.lb = {c.lb};
    m.ub = {c.ub};
    m.vtype = std::string(1, c.type);
    ASSERT_EQ(build_small(env_, m, 1, &o_.w), 0);
    int status = -1, done = -1, skip = -1;
    ASSERT_EQ(prepsubst_solve_single_column_equation(o_.w, env_, 0, &status, &done, &skip, c.a, c.b), 0);
    EXPECT_EQ(status, c.status) << c.a << " " << c.b;
    EXPECT_EQ(done, c.done) << c.a << " " << c.b;
    EXPECT_EQ(skip, c.skip) << c.a << " " << c.b;
    if (c.done && c.fixed < 1e100) {
      EXPECT_DOUBLE_EQ(o_.w->lb[0], c.fixed);
      EXPECT_DOUBLE_EQ(o_.w->ub[0], c.fixed);
    }
    drop();
  }
}

// ---- Symmetric column merging ----

class SymmTest : public SubstTest {
 protected:
  // Four columns: row 0 x0 + x1 <= 1 (first copy), row 1 x2 + x3 <= 1 (second copy),
  // row 2 x0 + x2 + x4 <= 2 shared.
  SmallModel model() {
    SmallModel m;
    m.rows = {{{0, 1}, {1, 1}}, {{2, 1}, {3, 1}}, {{0, 1}, {2, 1}, {4, 1}}};
    m.sense = "<<<";
    m.rhs = {1, 1, 2};
    m.lb = {0, 0, 0, 0, 0};
    m.ub = {1, 1, 1, 1, 4};
    m.obj = {-1, -2, -3, -4, 1};
    m.vtype = "BBBBI";
    return m;
  }
  int merge(std::vector<int> kinds, std::vector<int> begin, std::vector<int> pairs, int* count) {
    kinds_ = kinds;
    SymmetryGroups g{static_cast<int>(kinds.size()), kinds_.data(), begin.data(), pairs.data()};
    return prepsubst_merge_symmetry_groups(o_.w, env_, &g, count);
  }
  std::vector<int> kinds_;
};

TEST_F(SymmTest, WithoutRecordNothing) {
  ASSERT_EQ(build_small(env_, model(), 1, &o_.w), 0);
  int count = -1;
  ASSERT_EQ(prepsubst_merge_symmetric_columns(o_.w, env_, nullptr, &count), 0);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(merge({1, 2}, {0, 1, 2}, {0, 2, 1, 3}, &count), 0);
  EXPECT_EQ(o_.w->removed_cols, 0);
}

TEST_F(SymmTest, CopyGroupMergesSecondCopyAndDropsItsRows) {
  ASSERT_EQ(build_small(env_, model(), 1, &o_.w), 0);
  int count = -1;
  ASSERT_EQ(merge({3}, {0, 2}, {0, 2, 1, 3}, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(o_.w->col_len[2], kColSubstituted);
  EXPECT_EQ(o_.w->col_len[3], kColSubstituted);
  EXPECT_DOUBLE_EQ(o_.w->obj[0], -4);
  EXPECT_DOUBLE_EQ(o_.w->obj[1], -6);
  EXPECT_LT(o_.w->row_len[1], 0);
  EXPECT_LT(o_.w->row_len[2], 0);
  EXPECT_EQ(o_.w->row_len[0], 2);
  // Postsolve gives the copy the first copy's values.
  const std::vector<double> x = postsolve(o_.w, {1, 0, 0, 0, 0});
  EXPECT_EQ(x[2], 1);
  EXPECT_EQ(x[3], 0);
}

TEST_F(SymmTest, ChainedCopyGroupsMergeThroughTheForest) {
  // Group 0 merges 1 into 0; group 1 merges 3 into 1, which is 0 by then.
  SmallModel m = model();
  m.rows = {{{0, 1}}, {{1, 1}}, {{3, 1}}};
  m.sense = "<<<";
  m.rhs = {1, 1, 1};
  ASSERT_EQ(build_small(env_, m, 1, &o_.w), 0);
  int count = -1;
  ASSERT_EQ(merge({3, 4}, {0, 1, 2}, {0, 1, 1, 3}, &count), 0);
  EXPECT_EQ(o_.w->col_len[1], kColSubstituted);
  EXPECT_EQ(o_.w->col_len[3], kColSubstituted);
  EXPECT_DOUBLE_EQ(o_.w->obj[0], -1 - 2 - 4);
  const std::vector<double> x = postsolve(o_.w, {1, 0, 0, 0, 0});
  EXPECT_EQ(x[3], 1);
}

TEST_F(SymmTest, ConflictingCopyGroupDropped) {
  ASSERT_EQ(build_small(env_, model(), 1, &o_.w), 0);
  int count = -1;
  // The second group claims first column 0 and second column 2 again.
  ASSERT_EQ(merge({3, 3}, {0, 1, 2}, {0, 2, 0, 2}, &count), 0);
  EXPECT_EQ(kinds_[1], 0);
  EXPECT_EQ(o_.w->removed_cols, 1);
}

TEST_F(SymmTest, EqualValueGroupAndBounds) {
  SmallModel m = model();
  m.lb = {0, 0, 0, 0, 1};
  m.ub = {0, 1, 1, 1, 3};
  m.vtype = "IIIII";
  ASSERT_EQ(build_small(env_, m, 1, &o_.w), 0);
  int count = -1;
  // Group 0: 0 = 1 = 2, all at [0, 0] then, merged. Group 1: (3, 4) meet at 1, then
  // (4, 0) do not: the group is dropped while 3 and 4 keep [1, 1].
  ASSERT_EQ(merge({5, 5}, {0, 2, 4}, {0, 1, 1, 2, 3, 4, 4, 0}, &count), 0);
  EXPECT_EQ(count, 2);
  int kept = -1, gone = 0;
  for (int j = 0; j < 3; ++j) {
    if (o_.w->col_len[j] == kColSubstituted) ++gone;
    else kept = j;
  }
  EXPECT_EQ(gone, 2);
  ASSERT_GE(kept, 0);
  EXPECT_EQ(o_.w->ub[kept], 0);  // the class's bounds meet on the column kept
  EXPECT_GE(o_.w->col_len[3], 0);
  EXPECT_EQ(o_.w->lb[3], 1);
  EXPECT_EQ(o_.w->ub[4], 1);
  expect_activities_fresh(env_, o_.w);
}

TEST_F(SymmTest, GeneralConstraintOperandOrRemovedSosMember) {
  ASSERT_EQ(build_small(env_, model(), 1, &o_.w), 0);
  o_.w->num_genconstrs = 1;
  o_.w->col_flags[0] |= kColGenOperand;
  const int type = 1, beg[2] = {0, 2}, mem[2] = {3, 4};
  ASSERT_EQ(preputil_add_sos(env_, o_.w, 1, &type, beg, mem), 0);
  int count = -1;
  ASSERT_EQ(merge({5, 3}, {0, 1, 2}, {0, 1, 1, 3}, &count), 0);
  EXPECT_EQ(kinds_[0], 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(o_.w->col_len[3], kColSubstituted);
  EXPECT_EQ(o_.w->sos_type[0], 0);
}
