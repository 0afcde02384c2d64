// The progress line with an injected presolve clock, conditional rows (every code, the
// built formulations checked by enumerating the binary's two values) and the two-row
// merge policies.
#include <cmath>
#include <string>
#include <vector>

#include "prep_fixture.h"
#include "presolve/lpprep.h"
#include "presolve/preputil_ops.h"
#include "runtime/meter.h"
#include "runtime/param.h"
#include "runtime/querycb.h"

namespace {

using preptest::PrepTest;

struct Recorder {
  std::vector<int> wheres;
  std::string text;
  static int fn(QRXmodel*, void* cbdata, int where, void* usr) {
    auto* self = static_cast<Recorder*>(usr);
    self->wheres.push_back(where);
    if (where == QRX_CB_MESSAGE) self->text += static_cast<CallbackState*>(cbdata)->msg;
    return 0;
  }
  int presolve_calls() const {
    int n = 0;
    for (int w : wheres) n += w == QRX_CB_PRESOLVE;
    return n;
  }
};

class ProgressTest : public PrepTest {
 protected:
  void SetUp() override {
    PrepTest::SetUp();
    ASSERT_EQ(QRXsetcallbackfuncenv(env_, Recorder::fn, &rec_), 0);
    ASSERT_EQ(preputil_create_working_model(env_, 1, 1, 0, 64, 1, &w_), 0);
    w_->clock_meter.track_time = 0;  // the test sets the presolve time
    check_blocks_ = false;           // the callback state lives with the environment
  }
  void TearDown() override {
    preputil_free_working_model(env_, &w_);
    PrepTest::TearDown();
  }
  void call_at(double t) {
    w_->clock_meter.time = t;
    meter_refresh(&w_->clock_meter, nullptr);
    ASSERT_EQ(preputil_progress_log(env_, w_), 0);
  }
  Recorder rec_;
  PresolveWork* w_ = nullptr;
};

TEST_F(ProgressTest, OneLinePerDisplayInterval) {
  ASSERT_EQ(QRXsetintparam(env_, "DisplayInterval", 5), 0);
  w_->removed_rows = 3;
  w_->removed_cols = 7;
  call_at(4.9);
  EXPECT_EQ(rec_.text, "");
  call_at(5.1);
  EXPECT_EQ(rec_.text, "Presolve removed 3 rows and 7 columns (presolve time = 5s) ...\n");
  call_at(9.9);
  EXPECT_EQ(rec_.text, "Presolve removed 3 rows and 7 columns (presolve time = 5s) ...\n");
  rec_.text.clear();
  call_at(10.2);
  EXPECT_EQ(rec_.text, "Presolve removed 3 rows and 7 columns (presolve time = 10s) ...\n");
  w_->genconstr_phase = 1;
  rec_.text.clear();
  call_at(15.0);
  EXPECT_EQ(rec_.text, "Preprocessing general constraints (presolve time = 15s) ...\n");
  EXPECT_EQ(rec_.presolve_calls(), 5);
}

TEST_F(ProgressTest, SilentEnvironmentOnlyCallsTheCallback) {
  param_int<param_row("OutputFlag")>(env_) = -1;  // how working copies are silenced
  call_at(100.0);
  EXPECT_EQ(rec_.text, "");
  EXPECT_EQ(rec_.presolve_calls(), 1);
}

TEST_F(ProgressTest, CallbackStopIsReturned) {
  ASSERT_EQ(QRXsetcallbackfuncenv(env_, [](QRXmodel*, void*, int, void*) { return 7; }, nullptr), 0);
  EXPECT_NE(preputil_progress_log(env_, w_), 0);
}

// A working model of columns y0, y1 (bounds given) and a binary z (last column).
class CondTest : public PrepTest {
 protected:
  void make(const std::vector<double>& lb, const std::vector<double>& ub) {
    const int n = static_cast<int>(lb.size());
    if (preputil_create_working_model(env_, 0, n + 1, 0, 64, 1, &w_) != 0) return;
    for (int j = 0; j < n; ++j) {
      w_->lb[j] = lb[j];
      w_->ub[j] = ub[j];
      w_->vtype[j] = 'C';
    }
    z_ = n;
    w_->lb[z_] = 0;
    w_->ub[z_] = 1;
    w_->vtype[z_] = 'B';
  }
  void TearDown() override {
    preputil_free_working_model(env_, &w_);
    PrepTest::TearDown();
  }
  int code_of(int x, std::vector<int> cols, std::vector<double> a, char sense, double rhs, double big_m = -1,
              double lower = -1e100, double upper = 1e100) {
    int code = -2;
    EXPECT_EQ(preputil_add_conditional_row(env_, w_, z_, x, static_cast<int>(cols.size()), cols.data(), a.data(),
                                           sense, rhs, lower, upper, big_m, &code, nullptr),
              0);
    return code;
  }
  int build(int x, std::vector<int> cols, std::vector<double> a, char sense, double rhs, double big_m = -1,
            double lower = -1e100, double upper = 1e100) {
    return preputil_add_conditional_row(env_, w_, z_, x, static_cast<int>(cols.size()), cols.data(), a.data(), sense,
                                        rhs, lower, upper, big_m, nullptr, nullptr);
  }
  // Whether the built rows and SOS admit the point (y, z) for some value of the added
  // columns, searched on a grid of their bounds (slack) and {0, 1} (complement).
  bool admits(const std::vector<double>& y, double z) {
    const int first_new = z_ + 1;
    std::vector<std::vector<double>> choices;
    for (int j = first_new; j < w_->num_cols; ++j) {
      std::vector<double> c;
      const double l = std::max(w_->lb[j], -50.0), u = std::min(w_->ub[j], 50.0);
      for (double v = std::ceil(l * 4) / 4; v <= u + 1e-12; v += 0.25) c.push_back(v);
      choices.push_back(c);
    }
    std::vector<size_t> at(choices.size(), 0);
    for (;;) {
      std::vector<double> x(y);
      x.push_back(z);
      for (size_t k = 0; k < at.size(); ++k) {
        if (choices[k].empty()) return false;
        x.push_back(choices[k][at[k]]);
      }
      if (point_ok(x)) return true;
      size_t k = 0;
      while (k < at.size() && ++at[k] == choices[k].size()) at[k++] = 0;
      if (k == at.size()) return false;
    }
  }
  bool point_ok(const std::vector<double>& x) {
    for (int i = 0; i < w_->num_rows; ++i) {
      double act = 0;
      for (const MatrixNode* n = w_->row_head[i]; n; n = n->next_in_row)
        if (n->col >= 0) act += n->value * x[n->col];
      if (w_->sense[i] == '=' ? std::fabs(act - w_->rhs[i]) > 1e-9 : act > w_->rhs[i] + 1e-9) return false;
    }
    for (int s = 0; s < w_->num_sos; ++s) {
      int nonzero = 0;
      for (int p = w_->sos_begin[s]; p < w_->sos_end[s]; ++p) nonzero += x[w_->sos_member[p]] != 0.0;
      if (nonzero > 1) return false;
    }
    return true;
  }
  PresolveWork* w_ = nullptr;
  int z_ = 0;
};

struct CodeCase {
  const char* name;
  int x;
  std::vector<double> coefs;  // on y0, y1 with bounds [0, 10]
  char sense;
  double rhs, big_m, upper;
  int expect;
};

class CondCodes : public CondTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(CondCodes, Code) {
  const CodeCase& c = GetParam();
  make({0, 0}, {10, 10});
  EXPECT_EQ(code_of(c.x, {0, 1}, c.coefs, c.sense, c.rhs, c.big_m, -1e100, c.upper), c.expect);
  EXPECT_EQ(w_->num_rows, 0);  // asking builds nothing
}

INSTANTIATE_TEST_SUITE_P(
    Table, CondCodes,
    ::testing::Values(
        // y0 + y1 <= 20 always holds (max activity 20).
        CodeCase{"HoldsAnyway", 1, {1, 1}, '<', 20, -1, 1e100, kCondNothing},
        CodeCase{"OwnRange", 1, {1, 1}, '<', 5, -1, 1e100, kCondBigMOwn},
        CodeCase{"TighterLimit", 1, {1, 1}, '<', 5, -1, 12, kCondBigMTight},
        // Needed big-M 1e4: beyond the default 1000 of PreSOS1BigM -1.
        CodeCase{"BigMTooLarge", 1, {1000, 1000}, '<', 10000, -1, 1e100, kCondSos},
        CodeCase{"BigMFromCaller", 1, {1000, 1000}, '<', 10000, 2e4, 1e100, kCondBigMOwn},
        // Tiny terms leave an empty '=' row that holds.
        CodeCase{"EmptyAfterTinyTerms", 0, {1e-14, 0}, '=', 0, -1, 1e100, kCondNothing},
        // Rows no point in the bounds meets: the binary takes the other value.
        CodeCase{"BelowLeastActivity", 1, {1, 1}, '<', -1, -1, 1e100, kCondFixBinary},
        CodeCase{"EqualBeyondMostActivity", 0, {1, -1}, '=', 12, -1, 1e100, kCondFixBinary}),
    [](const auto& i) { return std::string(i.param.name); });

// Limits that exclude each other (the row at the other value holds nowhere) limit
// nothing: the rows come from the row's own range, and no coefficient of the size of
// an infinite activity appears.
TEST_F(CondTest, EmptyLimitsLimitNothing) {
  make({0, 0}, {4, 4});
  EXPECT_EQ(code_of(1, {0, 1}, {1, 1}, '<', 3, -1, 12, 3 - 1e100), kCondBigMOwn);
  ASSERT_EQ(build(1, {0, 1}, {1, 1}, '<', 3, -1, 12, 3 - 1e100), 0);
  for (int i = 0; i < w_->num_rows; ++i)
    for (const MatrixNode* n = w_->row_head[i]; n; n = n->next_in_row) EXPECT_LT(std::fabs(n->value), 1e3);
  for (double y0 = 0; y0 <= 4; y0 += 1)
    for (double y1 = 0; y1 <= 4; y1 += 1) {
      EXPECT_EQ(admits({y0, y1}, 1), y0 + y1 <= 3) << y0 << "," << y1;
      EXPECT_TRUE(admits({y0, y1}, 0)) << y0 << "," << y1;
    }
}

TEST_F(CondTest, PreSos1BigMRaisesTheLimit) {
  make({0, 0}, {10, 10});
  ASSERT_EQ(QRXsetdblparam(env_, "PreSOS1BigM", 1e5), 0);
  const int code = code_of(1, {0, 1}, {1000, 1000}, '<', 10000);
  EXPECT_TRUE(code == kCondBigMTight || code == kCondBigMOwn) << code;
}

TEST_F(CondTest, EmptyRowsAndFixedBinary) {
  make({3, 0}, {3, 10});  // y0 fixed at 3
  // 2 y0 <= 7 holds; 2 y0 <= 5 cannot: z = 1 is excluded. (A finite activity limit
  // keeps the rows from the knapsack step, which would keep the fixed term.)
  EXPECT_EQ(code_of(1, {0}, {2}, '<', 7, -1, -1e100, 100), kCondNothing);
  EXPECT_EQ(code_of(1, {0}, {2}, '<', 5, -1, -1e100, 100), kCondFixBinary);
  EXPECT_EQ(w_->ub[z_], 1.0);  // asking fixes nothing
  ASSERT_EQ(build(1, {0}, {2}, '<', 5, -1, -1e100, 100), 0);
  EXPECT_EQ(w_->ub[z_], 0.0);
  EXPECT_EQ(w_->tightened_bounds, 1);
  // With z now at 0 the premise z = 1 cannot hold; z = 0 implies an impossible row:
  // z would need to be 1, which empties its domain.
  EXPECT_EQ(code_of(1, {0}, {2}, '<', 5, -1, -1e100, 100), kCondNothing);
  EXPECT_EQ(build(0, {0}, {2}, '<', 5, -1, -1e100, 100), 3);
  EXPECT_EQ(w_->bad_col, z_);
}

TEST_F(CondTest, FixedAtPremiseAddsTheRowAsItIs) {
  make({0, 0}, {10, 10});
  w_->lb[z_] = 1;
  EXPECT_EQ(code_of(1, {0, 1}, {1, 2}, '<', 5), kCondPlain);
  ASSERT_EQ(build(1, {0, 1}, {1, 2}, '<', 5), 0);
  ASSERT_EQ(w_->num_rows, 1);
  EXPECT_EQ(w_->rhs[0], 5.0);
  EXPECT_EQ(w_->row_len[0], 2);
  EXPECT_EQ(w_->row_max_act[0], 30.0 - 5.0);
}

// Every built formulation, for both premise values: with z = x the points that break
// the requirement are cut off and those that meet it stay; with z at the other value
// the row is free.
struct BuildCase {
  const char* name;
  char sense;
  double rhs, big_m;
  int expect;
};

class CondBuild : public CondTest, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(CondBuild, EnumerateBinary) {
  const BuildCase& c = GetParam();
  for (int x = 0; x <= 1; ++x) {
    make({0, 0}, {4, 4});
    ASSERT_EQ(code_of(x, {0, 1}, {1, 1}, c.sense, c.rhs, c.big_m), c.expect) << "x=" << x;
    ASSERT_EQ(build(x, {0, 1}, {1, 1}, c.sense, c.rhs, c.big_m), 0);
    for (double y0 = 0; y0 <= 4; y0 += 1)
      for (double y1 = 0; y1 <= 4; y1 += 1) {
        const double act = y0 + y1;
        const bool holds = c.sense == '=' ? act == c.rhs : act <= c.rhs;
        EXPECT_EQ(admits({y0, y1}, x), holds) << "x=" << x << " y=" << y0 << "," << y1;
        EXPECT_TRUE(admits({y0, y1}, 1 - x)) << "x=" << x << " y=" << y0 << "," << y1;
      }
    preputil_free_working_model(env_, &w_);
    w_ = nullptr;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CondBuild,
                         ::testing::Values(BuildCase{"LessBigM", '<', 3, -1, kCondBigMOwn},
                                           BuildCase{"LessSos", '<', 3, 1, kCondSos},
                                           BuildCase{"EqualBigM", '=', 3, -1, kCondBigMOwn},
                                           BuildCase{"EqualSos", '=', 3, 1, kCondSos},
                                           // The '<' side always holds: only y0 + y1 >= 8 remains.
                                           BuildCase{"EqualOnlyGreaterBigM", '=', 8, -1, kCondBigMOwn},
                                           BuildCase{"EqualOnlyGreaterSos", '=', 8, 1, kCondSos},
                                           // The '>' side always holds: only y0 + y1 <= 0 remains.
                                           BuildCase{"EqualOnlyLessSos", '=', 0, 1, kCondSos}),
                         [](const auto& i) { return std::string(i.param.name); });

// The slack formulation grows columns, rows, entries and SOS: each allocation refused in
// turn gives 10001 and leaves nothing behind once the working model is freed.
TEST_F(CondTest, EveryAllocationRefused) {
  each_refusal([&] {
    const long live = budget_.live.load();
    make(std::vector<double>{0, 0}, std::vector<double>{4, 4});
    if (!w_) return 10001;
    const int rc = build(0, {0, 1}, {1, 1}, '=', 3, 1);
    preputil_free_working_model(env_, &w_);
    w_ = nullptr;
    EXPECT_EQ(budget_.live.load(), live);
    return rc;
  });
}

TEST_F(CondTest, MergePolicies) {
  struct Case {
    int policy;
    double rhs1, big_m;
    int built;
  };
  // Row 0: y0 + y1 <= 3 (needs big-M 5); row 1: y0 - y1 <= rhs1. Where row 0 holds,
  // y0 - y1 stays within [-3, 3], so row 1's big-M is the tight 3 - rhs1 and policy 3
  // (which asks for one tight side) builds.
  for (const Case& c : {Case{4, 1, -1, 1}, Case{4, 1, 2, 0}, Case{5, 1, 2, 1}, Case{1, 1, -1, 0},
                        Case{3, 1, -1, 1}, Case{1, 10, -1, 1}}) {
    make({0, 0}, {4, 4});
    std::vector<int> c0 = {1, 0, -1, -1}, c1 = {0, 1, -1, -1};
    std::vector<double> a0 = {1, 1, 0, 0}, a1 = {1, -1, 0, 0};
    std::vector<double> m0(4), m1(4), ba(3), bb(3);
    std::vector<int> mc(4);
    int n0 = 2, n1 = 2, built = -1;
    ASSERT_EQ(preputil_merge_two_rows(env_, w_, z_, &n0, c0.data(), a0.data(), '<', &n1, c1.data(), a1.data(), '<',
                                      3, c.rhs1, c.big_m, m0.data(), m1.data(), mc.data(), ba.data(), bb.data(),
                                      c.policy, &built, nullptr),
              0);
    EXPECT_EQ(built, c.built) << "policy " << c.policy << " rhs1 " << c.rhs1 << " M " << c.big_m;
    if (c.policy <= 4) {
      EXPECT_EQ(n0, 2);
      EXPECT_EQ(mc[0], 0);
      EXPECT_EQ(mc[1], 1);
      // y0 - y1 <= 10 can never bind over [0, 4]: strengthening empties it.
      if (c.rhs1 < 4) {
        EXPECT_EQ(a1[1], -1.0);
      }
    }
    if (built) {
      // z = 0 enforces row 0, z = 1 row 1 (y0 - y1 <= rhs1).
      EXPECT_FALSE(admits({2, 2}, 0));
      EXPECT_TRUE(admits({2, 2}, 1));
      EXPECT_EQ(admits({4, 0}, 1), 4 <= c.rhs1);
    } else {
      EXPECT_EQ(w_->num_rows, 0);
    }
    preputil_free_working_model(env_, &w_);
    w_ = nullptr;
  }
}

}  // namespace
