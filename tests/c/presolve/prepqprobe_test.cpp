// The probing pass: its propagation engine on hand-made rows (counted infinite
// contributions, rounding and caps of derived bounds, violation tolerance, SOS2), the
// pass on small working models worked by hand (fixings, hulls, substitutions, rows
// made equalities, infeasibility), the slicing and merge of parallel tasks, a
// forced-parallel repeat, and the whole road through QRXoptimize.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <random>
#include <vector>

#include "log_lines.h"
#include "prep_model.h"
#include "prepquad_qc.h"
#include "presolve/prepqprobe.h"
#include "presolve/prepqprobe_engine.h"
#include "quorix_c.h"
#include "runtime/idxhash.h"

namespace {

using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

constexpr double kInf = 1e30;

// ---- Engine ----

// A working model with its probing problem over every row, a context and an engine
// working on the context's own bounds (a probe of its own).
struct EngineRig {
  WorkOwner o;
  ProbeProblem prob;
  ProbeContext ctx;
  std::vector<double> lb, ub;
  EnvVector<int> changed;
  std::vector<unsigned char> mark;
  ProbeEngine* e = nullptr;
  EngineRig(SolverEnv* env, const SmallModel& s, std::vector<std::vector<int>> sos2 = {},
            std::vector<preptest::Qc> qcs = {})
      : o(env), prob(env), ctx(env, &prob), changed(EnvAllocator<int>(env)) {
    EXPECT_EQ(preptest::build_small(env, s, 1, &o.w), 0);
    if (!qcs.empty()) {
      EXPECT_EQ(preptest::add_qcs(env, o.w, qcs), 0);
    }
    for (const auto& set : sos2) {
      const int types[1] = {2};
      const int offs[2] = {0, static_cast<int>(set.size())};
      EXPECT_EQ(preputil_add_sos(env, o.w, 1, types, offs, set.data()), 0);
    }
    std::vector<int> rows(s.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
    prepqprobe_build_problem(env, o.w, static_cast<int>(rows.size()), rows.data(), &prob);
    if (!qcs.empty()) prepqprobe_build_quadratic_rows(env, o.w, &prob);
    ctx.init(o.w, o.w->lb, o.w->ub);
    lb.assign(o.w->lb, o.w->lb + s.lb.size());
    ub.assign(o.w->ub, o.w->ub + s.ub.size());
    mark.assign(s.lb.size(), 0);
    e = new ProbeEngine(env, &ctx);
    e->use(lb.data(), ub.data(), &changed, mark.data());
  }
  ~EngineRig() { delete e; }
  void set_lower(int j, double v) {
    const double old = lb[j];
    lb[j] = v;
    e->bound_changed(j, -1, old, v, true);
  }
  void set_upper(int j, double v) {
    const double old = ub[j];
    ub[j] = v;
    e->bound_changed(j, 1, old, v, true);
  }
};

class ProbeEngineTest : public PrepTest {};

TEST_F(ProbeEngineTest, CountedInfiniteContributions) {
  // x + y + z <= 10 with x, y unbounded below and z in [0, 5].
  EngineRig g(env_, {{{{0, 1}, {1, 1}, {2, 1}}}, "<", {10}, {-kInf, -kInf, 0}, {kInf, kInf, 5}, {}, "CCC"});
  EXPECT_EQ(g.e->amin[0], -3 * kProbeInf1);
  // Two infinite contributions: z at 3 derives nothing.
  g.set_lower(2, 3);
  EXPECT_EQ(g.e->propagate(), 0);
  EXPECT_EQ(g.ub[0], kInf);
  EXPECT_EQ(g.ub[1], kInf);
  // One left (exactly -2^401): x <= 10 - 0 - 3.
  g.set_lower(1, 0);
  EXPECT_EQ(g.e->amin[0], -kProbeInf2);
  EXPECT_EQ(g.e->propagate(), 0);
  EXPECT_DOUBLE_EQ(g.ub[0], 7);
  EXPECT_EQ(g.ub[1], kInf);
  // The last one gone: the minimum recomputed exactly, 0.1 + 0 + 3 - 10.
  g.set_lower(0, 0.1);
  EXPECT_EQ(g.e->amin[0], prepqprobe_add_down(prepqprobe_add_down(-10.0, 0.1), 3.0));
}

TEST_F(ProbeEngineTest, DerivedBoundRules) {
  struct Case {
    const char* name;
    char type;
    double ub;    // of y
    double v;     // row y + b <= 1 + v, b set to 1
    double want;  // y's upper bound afterwards
  };
  for (const Case& c : {Case{"IntegerSnapped", 'I', 10, 3.0000001, 3},
                        Case{"ContinuousKept", 'C', 10, 3.5, 3.5},
                        Case{"CapOnInfiniteBound", 'C', kInf, 2e8, kInf},
                        Case{"BelowCapTaken", 'C', kInf, 5e7, 5e7},
                        Case{"TinyGainIgnored", 'C', 3 + 5e-7, 3, 3 + 5e-7}}) {
    EngineRig g(env_, {{{{0, 1}, {1, 1}}}, "<", {1 + c.v}, {0, 0}, {c.ub, 1}, {}, std::string(1, c.type) + "B"});
    g.e->fix_binary(1, 1);
    EXPECT_EQ(g.e->propagate(), 0) << c.name;
    EXPECT_DOUBLE_EQ(g.ub[0], c.want) << c.name;
  }
}

TEST_F(ProbeEngineTest, ViolationTolerance) {
  // x <= 1 - d with x binary set to 1: the minimum exceeds the right-hand side by d.
  for (auto [d, infeasible] : {std::pair{5e-5, false}, std::pair{1.2e-4, true}}) {
    EngineRig g(env_, {{{{0, 1}}}, "<", {1 - d}, {0}, {1}, {}, "B"});
    g.e->fix_binary(0, 1);
    EXPECT_EQ(g.e->propagate(), infeasible ? 1 : 0) << d;
  }
}

TEST_F(ProbeEngineTest, Sos2Window) {
  // Five continuous members in [0, 10] of one SOS2 set (no rows).
  const SmallModel s{{}, "", {}, {0, 0, 0, 0, 0}, {10, 10, 10, 10, 10}, {}, "CCCCC"};
  {
    EngineRig g(env_, s, {{0, 1, 2, 3, 4}});
    g.set_lower(1, 1);
    g.set_lower(3, 1);  // members 2 and 4 (counting from 1) are not adjacent
    EXPECT_EQ(g.e->propagate(), 1);
  }
  {
    EngineRig g(env_, s, {{0, 1, 2, 3, 4}});
    g.set_lower(1, 1);
    g.set_lower(2, 1);  // members 2 and 3: the rest are 0
    EXPECT_EQ(g.e->propagate(), 0);
    EXPECT_EQ(g.ub, (std::vector<double>{0, 10, 10, 0, 0}));
  }
}

TEST_F(ProbeEngineTest, QuadraticActivitiesFollowBoundChanges) {
  // Columns x, y, z in [-5, 5] and w free. Row 0: x y - 2 z^2 + 3 w <= 1; row 1:
  // x^2 + y = 4; row 2: x y - 2 z^2 + x / 2 <= 1.
  const SmallModel s{{}, "", {}, {-5, -5, -5, -kInf}, {5, 5, 5, kInf}, {}, "CCCC"};
  const std::vector<preptest::Qc> qcs = {{{{3, 3.0}}, {{0, 1, 1.0}, {2, 2, -2.0}}, '<', 1},
                                         {{{1, 1.0}}, {{0, 0, 1.0}}, '=', 4},
                                         {{{0, 0.5}}, {{0, 1, 1.0}, {2, 2, -2.0}}, '<', 1}};
  EngineRig g(env_, s, {}, qcs);
  ASSERT_EQ(g.prob.nq, 3);
  const int m = g.prob.nrows;
  // w's term is one infinite contribution to each side; bounding w takes it out without
  // a recompute, so the sides stay at the infinite marker.
  EXPECT_EQ(g.e->amin[m], -kProbeInf2);
  EXPECT_EQ(g.e->amax[m], kProbeInf2);
  g.set_lower(3, 0);
  g.set_upper(3, 1);
  EXPECT_EQ(g.e->amin[m], -kProbeInf1);
  EXPECT_EQ(g.e->amax[m], kProbeInf1);
  // Rows 1 and 2 are finite: after every move of x, y or z the kept activities match
  // the ones computed afresh from the box.
  std::mt19937 rng(7);
  for (int step = 0; step < 80; ++step) {
    const int j = static_cast<int>(rng() % 3);
    const double l = g.lb[j], u = g.ub[j];
    const double v = l + (u - l) * static_cast<double>(rng() % 1000) / 1000.0;
    if (rng() % 2)
      g.set_lower(j, v);
    else
      g.set_upper(j, v);
    for (int q : {1, 2}) {
      double mn = 0, mx = 0;
      prepqprobe_quadratic_activity(&g.prob, g.lb.data(), g.ub.data(), q, &mn, &mx);
      EXPECT_NEAR(g.e->amin[m + q], mn, 1e-9 * (1 + std::fabs(mn))) << step << " row " << q;
      EXPECT_NEAR(g.e->amax[m + q], mx, 1e-9 * (1 + std::fabs(mx))) << step << " row " << q;
    }
    g.e->clear_queues();
  }
}

TEST_F(ProbeEngineTest, QuadraticRowsQueuedAndPropagated) {
  // x^2 <= 4 with x in [0, 10]: raising x's lower bound to 3 makes the row impossible;
  // to 1 it gives x <= 2. And x y >= 6 as -x y <= -6 with y in [0, 2]: x >= 3.
  const SmallModel s{{}, "", {}, {0, 0}, {10, 2}, {}, "CC"};
  {
    EngineRig g(env_, s, {}, {{{}, {{0, 0, 1.0}}, '<', 4}});
    g.set_lower(0, 3);
    EXPECT_EQ(g.e->propagate(), 1);
  }
  {
    EngineRig g(env_, s, {}, {{{}, {{0, 0, 1.0}}, '<', 4}});
    g.set_lower(0, 1);
    EXPECT_EQ(g.e->propagate(), 0);
    EXPECT_NEAR(g.ub[0], 2, 1e-9);
  }
  {
    EngineRig g(env_, s, {}, {{{}, {{0, 1, -1.0}}, '<', -6}});
    g.set_upper(0, 9);
    EXPECT_EQ(g.e->propagate(), 0);
    EXPECT_NEAR(g.lb[0], 3, 1e-9);
  }
}

// Running out of memory anywhere in building the quadratic rows, the copies of the
// occurrence lists included, leaves no block behind.
TEST_F(ProbeEngineTest, QuadraticRowsWithoutMemoryLeaveNothing) {
  const SmallModel s{{}, "", {}, {0, 0, 0}, {10, 2, 3}, {}, "CCC"};
  const std::vector<preptest::Qc> qcs = {{{{2, 1.0}}, {{0, 1, 1.0}, {0, 0, 2.0}}, '<', 4},
                                         {{{0, 0.5}}, {{1, 2, -1.0}}, '<', 6}};
  each_refusal([&] {
    const long saved = budget_.allowed;
    budget_.allowed = -1;
    WorkOwner o(env_);
    EXPECT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
    EXPECT_EQ(preptest::add_qcs(env_, o.w, qcs), 0);
    ProbeProblem prob(env_);
    prepqprobe_build_problem(env_, o.w, 0, nullptr, &prob);
    budget_.allowed = saved;
    int rc = 0;
    try {
      prepqprobe_build_quadratic_rows(env_, o.w, &prob);
    } catch (const std::bad_alloc&) {
      rc = QRX_ERROR_OUT_OF_MEMORY;
    }
    budget_.allowed = -1;
    if (rc == 0) {
      EXPECT_EQ(prob.nq, 2);
      EXPECT_EQ(prob.cq_start.size(), 4u);
    }
    return rc;
  });
}

// ---- Clique groups ----

// Groups of the listed rows of a small model, on a probing problem over the same rows.
struct GroupRig {
  WorkOwner o;
  ProbeProblem prob;
  GroupRig(SolverEnv* env, const SmallModel& s, std::vector<int> rows) : o(env), prob(env) {
    EXPECT_EQ(preptest::build_small(env, s, 1, &o.w), 0);
    prob.ncols = o.w->num_cols;
    EXPECT_EQ(prepqprobe_build_groups(env, o.w, nullptr, static_cast<int>(rows.size()), rows.data(), &prob), 0);
    prepqprobe_build_problem(env, o.w, static_cast<int>(rows.size()), rows.data(), &prob);
  }
  std::vector<int> members(int g) const {
    return {prob.grp_mem.begin() + prob.grp_start[g], prob.grp_mem.begin() + prob.grp_start[g + 1]};
  }
};

class ProbeGroups : public PrepTest {};

TEST_F(ProbeGroups, WhichRowsGiveGroups) {
  // Columns x0, x1, x2 binary, z, v continuous in [0, 1]; row 0 is the clique x0 + x1 <= 1.
  struct Case {
    const char* name;
    std::vector<std::vector<std::pair<int, double>>> more;  // rows after row 0
    std::string sense;
    int groups;
    std::vector<int> members;  // of group 0
  };
  const std::vector<std::pair<int, double>> tail{{3, 1}, {4, 1}};
  auto with_tail = [&](std::vector<std::pair<int, double>> r) {
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
  };
  for (const Case& c : {
           // 2x + 2y and 3x + 3y: one group after the common divisor.
           Case{"ProportionalRowsOneGroup", {with_tail({{0, -2}, {1, -2}}), with_tail({{0, -3}, {1, -3}})}, "<<", 1,
                {0, 1}},
           // A '<' group with positive values does not tighten a '<' row.
           Case{"PositiveGroupUnused", {with_tail({{0, 2}, {1, 2}})}, "<", 0, {}},
           // The group is the row but one entry, all alike: nothing to gain.
           Case{"AllButOneAlike", {{{0, -1}, {1, -1}, {3, 1}}}, "<", 0, {}},
           // Members that cancel are skipped.
           Case{"CancellingPair", {with_tail({{0, -1}, {1, 1}})}, "<", 0, {}},
           // A row of two entries is never split.
           Case{"TwoEntryRow", {{{0, -2}, {1, -2}}}, "<", 0, {}},
       }) {
    SmallModel s{{{{0, 1}, {1, 1}}}, "<" + c.sense, {1}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {}, "BBBCC"};
    for (const auto& r : c.more) s.rows.push_back(r), s.rhs.push_back(0);
    std::vector<int> rows(s.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
    GroupRig g(env_, s, rows);
    ASSERT_EQ(g.prob.ngroups, c.groups) << c.name;
    if (c.groups > 0) {
      EXPECT_EQ(g.members(0), c.members) << c.name;
      EXPECT_EQ(g.prob.grp_sense[0], '<') << c.name;
      EXPECT_EQ(g.prob.grp_coef[0], -1) << c.name;
    }
  }
}

TEST_F(ProbeGroups, HashAndEquality) {
  // Two rows with the same members: coefficients 5e-11 apart are one group.
  const SmallModel s{{{{0, 1}, {1, 1}}, {{0, -1}, {1, -1}, {3, 1}, {4, 1}}, {{0, -1}, {1, -1 - 5e-11}, {3, 1}, {4, 1}}},
                     "<<<", {1, 0, 0}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {}, "BBBCC"};
  GroupRig g(env_, s, {0, 1, 2});
  ASSERT_EQ(g.prob.ngroups, 1);
  EXPECT_EQ(prepqprobe_group_hash(&g.prob, 0), 31u * 0u + 1u);  // members 0, 1
  EXPECT_EQ(prepqprobe_group_differs(&g.prob, 0, 0), 0);
}

TEST_F(ProbeGroups, TrueMemberFixesTheOthers) {
  // The clique x0 + x1 + x2 <= 1 (row 0) is not in the probing problem; row 1 is
  // -x0 - x1 - x2 + z + v <= 0, which alone derives nothing from x0 = 1.
  const SmallModel s{{{{0, 1}, {1, 1}, {2, 1}}, {{0, -1}, {1, -1}, {2, -1}, {3, 1}, {4, 1}}},
                     "<<", {1, 0}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {}, "BBBCC"};
  for (bool groups : {false, true}) {
    GroupRig g(env_, s, {1});
    if (!groups) g.prob.ngroups = 0;
    ProbeContext ctx(env_, &g.prob);
    ctx.init(g.o.w, g.o.w->lb, g.o.w->ub);
    std::vector<double> lb(ctx.lb.begin(), ctx.lb.end()), ub(ctx.ub.begin(), ctx.ub.end());
    EnvVector<int> changed{EnvAllocator<int>(env_)};
    std::vector<unsigned char> mark(lb.size(), 0);
    ProbeEngine e(env_, &ctx);
    e.use(lb.data(), ub.data(), &changed, mark.data());
    e.fix_binary(0, 1);
    EXPECT_EQ(e.propagate(), 0);
    EXPECT_EQ(ub[1], groups ? 0 : 1);
    EXPECT_EQ(ub[2], groups ? 0 : 1);
    // A second true member contradicts the group.
    e.fix_binary(1, 1);
    EXPECT_EQ(e.propagate(), groups ? 1 : 0);
  }
}

TEST_F(ProbeGroups, StoreKeepsOneGroupAndTheStrongerSense) {
  struct Case {
    const char* name;
    char first, second;
    double gap;  // of the second group's last coefficient
    int groups;
    char sense;  // of group 0 at the end
  };
  const int mem[2] = {0, ~1};
  for (const Case& c : {Case{"LessThenEqual", '<', '=', 0, 1, '='}, Case{"EqualThenLess", '=', '<', 0, 1, '='},
                        Case{"CloseCoefficients", '<', '<', 5e-11, 1, '<'},
                        Case{"DistinctCoefficients", '<', '<', 2e-10, 2, '<'}}) {
    ProbeProblem p(env_);
    IdxHash* table = nullptr;
    ASSERT_EQ(prepqprobe_group_table(env_, &p, 4, &table), 0);
    const double c1[2] = {1, 2}, c2[2] = {1, 2 + c.gap};
    int a = -1, b = -1;
    ASSERT_EQ(prepqprobe_store_group(env_, &p, table, 2, mem, c1, c.first, &a), 0);
    ASSERT_EQ(prepqprobe_store_group(env_, &p, table, 2, mem, c2, c.second, &b), 0);
    idxhash_free(env_, &table);
    EXPECT_EQ(p.ngroups, c.groups) << c.name;
    EXPECT_EQ(b == a, c.groups == 1) << c.name;
    EXPECT_EQ(p.grp_sense[0], c.sense) << c.name;
    EXPECT_EQ(p.grp_mem.size(), 2u * c.groups) << c.name;
  }
}

TEST_F(ProbeGroups, RangeOfTheGroupColumn) {
  // One group over x0 (2), x1 (3) and the complement of x2 (1): y = 2 x0 + 3 x1 + x2,
  // b = 1 (every literal false: x2 = 1); literal values ~x2 -1, x0 2, x1 3.
  const SmallModel s{{{{0, 1}, {1, 1}, {2, 1}}}, "<", {3}, {0, 0, 0}, {1, 1, 1}, {}, "BBB"};
  struct Case {
    const char* name;
    char sense;
    std::vector<double> lb, ub;  // x0, x1, x2, y
    double lo, hi;
    int pmin, pmax;
  };
  const double I = kInf;
  for (const Case& c : {
           Case{"AllFree", '<', {0, 0, 0, -I}, {1, 1, 1, I}, 0, 4, 2, 1},
           // Free literals all positive and y may sit at b: b is the minimum.
           Case{"PositiveFreeLiteralsReachB", '<', {0, 0, 1, -I}, {1, 1, 1, I}, 1, 4, -2, 1},
           Case{"ColumnAboveB", '<', {0, 0, 1, 2}, {1, 1, 1, I}, 3, 4, 0, 1},
           Case{"EqualityGroupNeverAtB", '=', {0, 0, 1, -I}, {1, 1, 1, I}, 3, 4, 0, 1},
           Case{"OneTrueLiteralDecides", '<', {0, 1, 0, -I}, {1, 1, 1, I}, 4, 4, 1, 1},
           Case{"TwoTrueLiteralsInfeasible", '<', {1, 1, 0, -I}, {1, 1, 1, I}, 0, 0, -1, -1},
           Case{"AllFalseAtB", '<', {0, 0, 1, -I}, {0, 0, 1, I}, 1, 1, -2, -2},
           Case{"AllFalseEqualityInfeasible", '=', {0, 0, 1, -I}, {0, 0, 1, I}, 0, 0, -1, -1},
       }) {
    WorkOwner o(env_);
    ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
    ProbeProblem p(env_);
    p.ngroups = 1;
    p.grp_start = {0, 3};
    p.grp_sense = {c.sense};
    p.grp_mem = {0, 1, ~2};
    p.grp_coef = {2, 3, 1};
    prepqprobe_build_problem(env_, o.w, 0, nullptr, &p);
    ASSERT_EQ(p.nprobe, 4);
    EXPECT_EQ(p.grp_const[0], 1);
    int pairs[2] = {0, 0}, pmin = 0, pmax = 0;
    double lo = 0, hi = 0, work = 0;
    prepqprobe_group_bounds(&p, 0, c.lb.data(), c.ub.data(), pairs, &lo, &hi, &pmin, &pmax, &work);
    EXPECT_EQ(pmin, c.pmin) << c.name;
    EXPECT_EQ(pmax, c.pmax) << c.name;
    EXPECT_EQ(pairs[0], c.pmin) << c.name;
    if (c.pmin != -1) {
      EXPECT_EQ(lo, c.lo) << c.name;
      EXPECT_EQ(hi, c.hi) << c.name;
    }
  }
}

TEST_F(ProbeGroups, RowsReasonThroughTheGroupColumn) {
  // Clique x0 + x1 + x2 <= 1 (row 0); row 1, -2x0 - 2x1 - 2x2 + z + v <= 0, becomes
  // 2y + z + v <= 0 with y = -x0 - x1 - x2 in [-1, 0].
  const SmallModel s{{{{0, 1}, {1, 1}, {2, 1}}, {{0, -2}, {1, -2}, {2, -2}, {3, 1}, {4, 1}}},
                     "<<", {1, 0}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {}, "BBBCC"};
  GroupRig g(env_, s, {1});
  ASSERT_EQ(g.prob.ngroups, 1);
  const int y = 5;
  std::vector<std::pair<int, double>> row;
  for (int k = g.prob.rstart[0]; k < g.prob.rstart[1]; ++k) row.push_back({g.prob.rcol[k], g.prob.rval[k]});
  std::sort(row.begin(), row.end());
  EXPECT_EQ(row, (std::vector<std::pair<int, double>>{{3, 1}, {4, 1}, {y, 2}}));
  ProbeContext ctx(env_, &g.prob);
  ctx.init(g.o.w, g.o.w->lb, g.o.w->ub);
  EXPECT_EQ(ctx.lb[y], -1);
  EXPECT_EQ(ctx.ub[y], 0);
  std::vector<double> lb(ctx.lb.begin(), ctx.lb.end()), ub(ctx.ub.begin(), ctx.ub.end());
  EnvVector<int> changed{EnvAllocator<int>(env_)};
  std::vector<unsigned char> mark(lb.size(), 0);
  ProbeEngine e(env_, &ctx);
  e.use(lb.data(), ub.data(), &changed, mark.data());
  // x0 = x1 = 0 leaves x2 the only literal; z = 1 forces y <= -0.5, so x2 = 1.
  e.fix_binary(0, 0);
  e.fix_binary(1, 0);
  ASSERT_EQ(e.propagate(), 0);
  EXPECT_EQ(lb[2], 0);
  const double old = lb[3];
  lb[3] = 1;
  e.bound_changed(3, -1, old, 1, true);
  ASSERT_EQ(e.propagate(), 0);
  EXPECT_EQ(ub[y], -1);
  EXPECT_EQ(lb[2], 1);
  // The probe's extreme members go back to the context's.
  e.restore_rows();
  EXPECT_EQ(e.gpair, ctx.gpair);
}

TEST_F(ProbeGroups, CandidatesThatAreNoLongerFreeAreSkipped) {
  // 5 x0 + y <= 4 (y in [0, 1]): x0 = 1 is infeasible, so a free x0 is fixed at 0.
  const SmallModel s{{{{0, 5}, {1, 1}}}, "<", {4}, {0, 0}, {1, 1}, {}, "BC"};
  struct Case {
    const char* name;
    double ub0;   // of x0 in the context
    int partner;  // of x0 in the context
    long changes;
  };
  for (const Case& c : {Case{"Free", 1, -1, 1}, Case{"Substituted", 1, 1, 0}, Case{"FixedAtZero", 0, -1, 0}}) {
    WorkOwner o(env_);
    ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
    ProbeProblem prob(env_);
    const int row = 0;
    prepqprobe_build_problem(env_, o.w, 1, &row, &prob);
    ProbeContext ctx(env_, &prob);
    ctx.init(o.w, o.w->lb, o.w->ub);
    ctx.base_limit = 1e9;
    ctx.restrict_flag = 1;
    ctx.ub[0] = c.ub0;
    ctx.partner[0] = c.partner;
    const int cand = 0;
    double work = 0;
    ASSERT_EQ(prepqprobe_probe_candidates(nullptr, env_, &ctx, &cand, 1, &work, nullptr), 0) << c.name;
    EXPECT_EQ(ctx.n.bound_changes, c.changes) << c.name;
    EXPECT_EQ(ctx.ub[0], c.changes ? 0 : c.ub0) << c.name;
  }
}

// ---- The pass ----

class ProbePass : public PrepTest {
 protected:
  int run(const SmallModel& s, WorkOwner* o, ProbeStats* stats = nullptr, int level = 2) {
    if (int rc = preptest::build_small(env_, s, 1, &o->w); rc != 0) return rc;
    ProbeOptions opt;
    opt.stats = stats;
    return prepqprobe_probing_pass_with(nullptr, nullptr, o->w, env_, nullptr, level, 0, 0, 0, 0, &opt);
  }
};

TEST_F(ProbePass, SettingOneInfeasibleFixesAtZeroWithItsBounds) {
  // 5x + y <= 4 forbids x = 1 (y >= 0); y + 3x >= 2 then gives y >= 2.
  WorkOwner o(env_);
  ASSERT_EQ(run({{{{0, 5}, {1, 1}}, {{0, -3}, {1, -1}}}, "<<", {4, -2}, {0, 0}, {1, 10}, {}, "BC"}, &o), 0);
  EXPECT_LT(o.w->col_len[0], 0);  // fixed and removed
  EXPECT_DOUBLE_EQ(o.w->lb[1], 2);
  EXPECT_DOUBLE_EQ(o.w->ub[1], 4);
}

TEST_F(ProbePass, OppositeEndsSubstitute) {
  // y in [2, 7] is 7 when x = 0 and 2 when x = 1: y = 7 - 5x.
  WorkOwner o(env_);
  ProbeStats st{};
  ASSERT_EQ(run({{{{0, 5}, {1, 1}}, {{0, -5}, {1, -1}}}, "<<", {7, -7}, {0, 2}, {1, 7}, {1, 1}, "BC"}, &o, &st), 0);
  EXPECT_EQ(st.substitutions, 1);
  EXPECT_EQ(o.w->col_len[1], kColSubstituted);
  // The cost of y moved onto x: 1 * (7 - 5x) + x.
  EXPECT_DOUBLE_EQ(o.w->obj[0], 1 - 5);
  EXPECT_DOUBLE_EQ(o.w->obj_const, 7);
}

TEST_F(ProbePass, MultiplierLimitStopsSubstitution) {
  ASSERT_EQ(QRXsetdblparam(env_, "QUOR_PAR_AGGMULTLIMIT", 2), 0);
  WorkOwner o(env_);
  ProbeStats st{};
  ASSERT_EQ(run({{{{0, 5}, {1, 1}}, {{0, -5}, {1, -1}}}, "<<", {7, -7}, {0, 2}, {1, 7}, {}, "BC"}, &o, &st), 0);
  EXPECT_EQ(st.substitutions, 0);
  EXPECT_EQ(o.w->col_len[1], 2);
}

TEST_F(ProbePass, RowThatCannotStaySlackBecomesEquality) {
  // x1 + x2 + x3 <= 1 over binaries; x1 + x2 + 2x3 >= 1 keeps them from all being 0.
  WorkOwner o(env_);
  ProbeStats st{};
  ASSERT_EQ(run({{{{0, 1}, {1, 1}, {2, 1}}, {{0, -1}, {1, -1}, {2, -2}}}, "<<", {1, -1}, {0, 0, 0}, {1, 1, 1}, {},
                 "BBB"},
                &o, &st),
            0);
  EXPECT_EQ(o.w->sense[0], '=');
  EXPECT_EQ(o.w->eq_from_ineq, 1);
  EXPECT_EQ(st.equalities, 1);
}

TEST_F(ProbePass, RowCandidateRules) {
  // A '<' row with a continuous entry is no candidate; nor one of 101 entries.
  {
    WorkOwner o(env_);
    ASSERT_EQ(run({{{{0, 1}, {1, 1}, {2, 1}}, {{0, -1}, {1, -1}, {2, -2}}}, "<<", {1, -1}, {0, 0, 0}, {1, 1, 1}, {},
                   "BBC"},
                  &o),
              0);
    EXPECT_EQ(o.w->sense[0], '<');
  }
  {
    SmallModel s;
    s.rows.resize(2);
    for (int j = 0; j < 101; ++j) {
      s.rows[0].push_back({j, 1});
      s.rows[1].push_back({j, -1});
      s.lb.push_back(0);
      s.ub.push_back(1);
      s.vtype += 'B';
    }
    s.sense = "<<";
    s.rhs = {1, -1};
    WorkOwner o(env_);
    ASSERT_EQ(run(s, &o), 0);
    EXPECT_EQ(o.w->sense[0], '<');
  }
}

TEST_F(ProbePass, Infeasibility) {
  struct Case {
    const char* name;
    SmallModel s;
    int bad_col;
  };
  const Case cases[] = {
      // x = 1 breaks row 0 and x = 0 breaks row 1.
      {"BothSettings", {{{{0, 2}}, {{0, -2}, {1, 1}}}, "<<", {1, -1}, {0, 0}, {1, 1}, {}, "BC"}, 0},
      // Column 1's bounds cross by more than FeasibilityTol; its row is selected.
      {"CrossedBounds", {{{{0, 1}, {1, 1}}}, "<", {4}, {0, 2}, {1, 2 - 1e-3}, {}, "BC"}, 1},
  };
  for (const Case& c : cases) {
    WorkOwner o(env_);
    EXPECT_EQ(run(c.s, &o), 3) << c.name;
    EXPECT_EQ(o.w->bad_col, c.bad_col) << c.name;
  }
}

TEST_F(ProbePass, ImplicationGraphAndSecondRound) {
  // x0 + x1 <= 1, x1 + x2 <= 1, x2 + x3 <= 1: each setting implies neighbours' literals.
  const SmallModel s{{{{0, 1}, {1, 1}}, {{1, 1}, {2, 1}}, {{2, 1}, {3, 1}}}, "<<<", {1, 1, 1}, {0, 0, 0, 0},
                     {1, 1, 1, 1}, {}, "BBBB"};
  for (int restrict_flag : {0, 1}) {
    WorkOwner o(env_);
    ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
    ProbeStats st{};
    ProbeOptions opt;
    opt.stats = &st;
    ASSERT_EQ(prepqprobe_probing_pass_with(nullptr, nullptr, o.w, env_, nullptr, 2, restrict_flag, 0, 0, 0, &opt), 0);
    if (restrict_flag) {  // the second call of a schedule: no graph, one round
      EXPECT_EQ(st.rounds, 1);
      EXPECT_EQ(st.graph_entries, 0);
    } else {
      EXPECT_EQ(st.rounds, 2);
      // x0 = 1 => x1 = 0 and its contrapositive x1 = 1 => x0 = 0, and so on: 3 rows x 2
      // directions, each found from both ends.
      EXPECT_EQ(st.graph_entries, 6);
    }
    // Nothing is fixed: every column can be 1.
    for (int j = 0; j < 4; ++j) EXPECT_EQ(o.w->ub[j], 1) << j;
  }
}

TEST_F(ProbePass, NoBinariesChangesOnlyFixedColumns) {
  // y is fixed at 2 by its bounds; z is integer, not a candidate.
  WorkOwner o(env_);
  ProbeStats st{};
  ASSERT_EQ(run({{{{0, 1}, {1, 1}}}, "<", {5}, {2, 0}, {2, 4}, {}, "CI"}, &o, &st), 0);
  EXPECT_LT(o.w->col_len[0], 0);
  EXPECT_DOUBLE_EQ(o.w->rhs[0], 3);
  EXPECT_EQ(o.w->ub[1], 4);
  EXPECT_EQ(st.candidates, 0);
}

// Probing with quadratic rows: they take part from level 3 on.
class ProbeQuadratic : public PrepTest {
 protected:
  int run(const SmallModel& s, const std::vector<preptest::Qc>& qcs, int level, WorkOwner* o) {
    if (int rc = preptest::build_small(env_, s, 1, &o->w); rc != 0) return rc;
    if (int rc = preptest::add_qcs(env_, o->w, qcs); rc != 0) return rc;
    ProbeOptions opt;
    return prepqprobe_probing_pass_with(nullptr, nullptr, o->w, env_, nullptr, level, 0, 0, 0, 0, &opt);
  }
};

TEST_F(ProbeQuadratic, SettingRuledOutByQuadraticRow) {
  // x >= 3 b and x^2 <= 4: b = 1 is impossible, which only the quadratic row shows.
  const SmallModel s{{{{0, -1}, {1, 3}}}, "<", {0}, {0, 0}, {10, 1}, {}, "CB"};
  const std::vector<preptest::Qc> qc = {{{}, {{0, 0, 1.0}}, '<', 4}};
  for (int level : {2, 3}) {
    WorkOwner o(env_);
    ASSERT_EQ(run(s, qc, level, &o), 0) << level;
    EXPECT_EQ(o.w->ub[1], level == 3 ? 0 : 1) << level;
  }
}

TEST_F(ProbeQuadratic, HullOfBoundsFromQuadraticRow) {
  // Columns x in [1, 8], y in [0, 8], b binary: y <= 1 + b, x >= 5 b, x y >= 4.
  // b = 0: y <= 1, so x >= 4; b = 1: x >= 5. Both settings leave x >= 4, while the
  // rows alone over b in [0, 1] give only x >= 2.
  const SmallModel s{{{{1, 1}, {2, -1}}, {{0, -1}, {2, 5}}}, "<<", {1, 0}, {1, 0, 0}, {8, 8, 1}, {}, "CCB"};
  const std::vector<preptest::Qc> qc = {{{}, {{0, 1, -1.0}}, '<', -4}};
  for (int level : {2, 3}) {
    WorkOwner o(env_);
    ASSERT_EQ(run(s, qc, level, &o), 0) << level;
    EXPECT_NEAR(o.w->lb[0], level == 3 ? 4 : 1, 1e-6) << level;
    EXPECT_EQ(o.w->ub[2], 1) << level;
  }
}

class ProbeStrengthen : public PrepTest {
 protected:
  // The second call of a schedule: row implications on, with the given budget flag.
  int run(const SmallModel& s, WorkOwner* o, int budget) {
    if (int rc = preptest::build_small(env_, s, 1, &o->w); rc != 0) return rc;
    ProbeOptions opt;
    return prepqprobe_probing_pass_with(nullptr, nullptr, o->w, env_, nullptr, 2, 1, 1, budget, 1, &opt);
  }
  static preptest::Dense row(const PresolveWork* w, int i) {
    preptest::Dense d;
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row)
      if (n->col >= 0) d[{i, n->col}] = n->value;
    return d;
  }
};

TEST_F(ProbeStrengthen, ImpliedLiteralJoinsRow) {
  // x + y <= 1, x + z <= 1, y + z <= 1: z = 1 leaves the first row slack by 1.
  const SmallModel s{{{{0, 1}, {1, 1}}, {{0, 1}, {2, 1}}, {{1, 1}, {2, 1}}}, "<<<", {1, 1, 1}, {0, 0, 0}, {1, 1, 1},
                     {}, "BBB"};
  for (int budget : {1, 0}) {
    WorkOwner o(env_);
    ASSERT_EQ(run(s, &o, budget), 0);
    if (budget) {
      EXPECT_EQ(row(o.w, 0), (preptest::Dense{{{0, 0}, 1}, {{0, 1}, 1}, {{0, 2}, 1}}));
      EXPECT_GT(o.w->modified_coefs, 0);
    } else {  // no new entries without a budget
      EXPECT_EQ(row(o.w, 0), (preptest::Dense{{{0, 0}, 1}, {{0, 1}, 1}}));
    }
    EXPECT_DOUBLE_EQ(o.w->rhs[0], 1);
  }
}

TEST_F(ProbeStrengthen, CliqueOfImpliedLiteralsJoinsAtOnce) {
  // x + y <= 1; z1 and z2 each exclude x and y, and z1 + z2 <= 1: either leaves the first
  // row slack by 1 and at most one of them is true, so x + y + z1 + z2 <= 1.
  const SmallModel s{{{{0, 1}, {1, 1}},
                      {{0, 1}, {2, 1}},
                      {{1, 1}, {2, 1}},
                      {{0, 1}, {3, 1}},
                      {{1, 1}, {3, 1}},
                      {{2, 1}, {3, 1}}},
                     "<<<<<<", {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, {}, "BBBB"};
  WorkOwner o(env_);
  ASSERT_EQ(run(s, &o, 1), 0);
  EXPECT_EQ(row(o.w, 0), (preptest::Dense{{{0, 0}, 1}, {{0, 1}, 1}, {{0, 2}, 1}, {{0, 3}, 1}}));
  EXPECT_DOUBLE_EQ(o.w->rhs[0], 1);
}

TEST_F(ProbeStrengthen, ComplementedLiteralAndTinyCoefficient) {
  {
    // 3x + 4w <= 5 with w <= 0.75 + 0.25x: x = 0 leaves it slack by 2, so x + 4w <= 3.
    WorkOwner o(env_);
    ASSERT_EQ(run({{{{0, 3}, {1, 4}}, {{0, -0.25}, {1, 1}}}, "<<", {5, 0.75}, {0, 0}, {1, 1}, {}, "BC"}, &o, 0), 0);
    const preptest::Dense r = row(o.w, 0);
    EXPECT_NEAR(r.at({0, 0}), 1, 1e-12);
    EXPECT_NEAR(r.at({0, 1}), 4, 1e-12);
    EXPECT_NEAR(o.w->rhs[0], 3, 1e-12);
  }
  {
    // -x + 4w <= 1 + 5e-11 with w <= 1 - 0.75x: x = 1 leaves it slack by 1 + 5e-11, which
    // drives x's coefficient to 5e-11: the entry goes.
    WorkOwner o(env_);
    ASSERT_EQ(run({{{{0, -1}, {1, 4}}, {{0, 0.75}, {1, 1}}}, "<<", {1 + 5e-11, 1}, {0, 0}, {1, 1}, {}, "BC"}, &o, 0),
              0);
    const preptest::Dense r = row(o.w, 0);
    EXPECT_EQ(r.count({0, 0}), 0u);
    EXPECT_EQ(o.w->row_len[0], 1);
  }
}

// ---- Parallel tasks ----

TEST(ProbeSlices, TaskCounts) {
  struct Case {
    const char* name;
    int threads, count, want;
  };
  for (const Case& c : {Case{"TwentyThreadsTwelveTasks", 20, 1000, 12}, Case{"NineInASliceFallsBack", 3, 27, 2},
                        Case{"TooFewForTwo", 4, 19, 1}, Case{"OneThread", 1, 1000, 1}}) {
    std::vector<double> weight(static_cast<std::size_t>(c.count), 1.0);
    std::vector<int> ends(12, -1);
    const int T = prepqprobe_cut_slices(c.threads, 12, 10, c.count, weight.data(), c.count, ends.data());
    EXPECT_EQ(T, c.want) << c.name;
    int start = 0;
    for (int t = 0; t < T; ++t) {
      EXPECT_GE(ends[t] - start, 10) << c.name;
      start = ends[t];
    }
    EXPECT_EQ(start, c.count) << c.name;
  }
}

class ProbeMerge : public PrepTest {};

TEST_F(ProbeMerge, TaskOrderTightestBoundsNoCycles) {
  // Columns 0..3 continuous in [0, 10] on one '<' row.
  WorkOwner o(env_);
  ASSERT_EQ(preptest::build_small(env_, {{{{0, 1}, {1, 1}, {2, 1}, {3, 1}}}, "<", {30}, {0, 0, 0, 0},
                                          {10, 10, 10, 10}, {}, "BBCC"},
                                  1, &o.w),
            0);
  ProbeProblem prob(env_);
  const int row = 0;
  prepqprobe_build_problem(env_, o.w, 1, &row, &prob);
  ProbeContext t0(env_, &prob), t1(env_, &prob), t2(env_, &prob);
  for (ProbeContext* c : {&t0, &t1, &t2}) c->init(o.w, o.w->lb, o.w->ub);
  // Bounds: task 1 lifts column 2 to 3, task 2 to 4; task 2 lowers column 3 to 6.
  t1.lb[2] = 3;
  t2.lb[2] = 4;
  t2.ub[3] = 6;
  // Task 1 makes the row '=', task 2 leaves it '<'.
  t1.sense[0] = '=';
  // Task 1: 2 := 10 - 10 x0; task 2: 2 := 10 x1 (dropped: task 1's came first) and
  // 0 := x1... and 1 := x0 would close 1 -> 0 -> 1 with task 1's 0 := 1 - x1.
  t1.partner[2] = 0, t1.coef[2] = -10, t1.cnst[2] = 10;
  t1.partner[0] = 1, t1.coef[0] = -1, t1.cnst[0] = 1;
  t2.partner[2] = 1, t2.coef[2] = 10, t2.cnst[2] = 0;
  t2.partner[1] = 0, t2.coef[1] = -1, t2.cnst[1] = 1;
  t2.partner[3] = 2, t2.coef[3] = 1, t2.cnst[3] = 0;  // a chain 3 -> 2 -> 0 -> 1: kept
  ProbeContext* all[3] = {&t0, &t1, &t2};
  prepqprobe_merge_tasks(all, 3);
  EXPECT_EQ(t0.lb[2], 4);
  EXPECT_EQ(t0.ub[3], 6);
  EXPECT_EQ(t0.sense[0], '=');
  EXPECT_EQ(t0.partner[2], 0);
  EXPECT_EQ(t0.coef[2], -10);
  EXPECT_EQ(t0.partner[0], 1);
  EXPECT_EQ(t0.partner[1], -1);  // the S/P cycle
  EXPECT_EQ(t0.partner[3], 2);
  EXPECT_EQ(t0.n.substitutions, 3);
}

// A seeded set-packing model with many binaries, feasible by construction (every row
// holds at a hidden point): probing finds fixings, hulls and substitutions on it.
// With groups, some packing rows a, b, c also bound two other columns from above:
// -x_a - x_b - x_c + x_e + x_f <= 0, whose clique a, b, c becomes a clique group.
SmallModel packing(int n, unsigned seed, bool groups = false, std::vector<int>* point = nullptr) {
  std::mt19937 rng(seed);
  SmallModel s;
  std::vector<int> hidden(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    hidden[static_cast<std::size_t>(j)] = rng() % 4 == 0;
    s.lb.push_back(0);
    s.ub.push_back(1);
    s.vtype += 'B';
    s.obj.push_back(-1.0 - (rng() % 5));
  }
  auto at = [&](int j) { return hidden[static_cast<std::size_t>(j)]; };
  for (int i = 0; i < 3 * n; ++i) {
    const int a = static_cast<int>(rng() % n), b = static_cast<int>(rng() % n), c = static_cast<int>(rng() % n);
    if (a == b || b == c || a == c) continue;
    const int ones = at(a) + at(b) + at(c);
    if (ones == 1 && i % 3 == 0) {
      s.rows.push_back({{a, 1}, {b, 1}, {c, 1}});
      s.sense += '=';
      s.rhs.push_back(1);
    } else if (ones <= 1) {
      s.rows.push_back({{a, 1}, {b, 1}, {c, 1}});
      s.sense += '<';
      s.rhs.push_back(1);
      const int e = static_cast<int>(rng() % n), f = static_cast<int>(rng() % n);
      const bool distinct = e != f && e != a && e != b && e != c && f != a && f != b && f != c;
      if (groups && distinct && at(e) + at(f) <= ones) {
        s.rows.push_back({{a, -1}, {b, -1}, {c, -1}, {e, 1}, {f, 1}});
        s.sense += '<';
        s.rhs.push_back(0);
      }
    } else if (at(a) + at(b) >= 1) {
      s.rows.push_back({{a, -1}, {b, -1}});
      s.sense += '<';
      s.rhs.push_back(-1);
    }
  }
  if (point) *point = hidden;
  return s;
}

class ProbeSeeded : public PrepTest {};

TEST_F(ProbeSeeded, HiddenPointSurvivesPackingModels) {
  // Every reduction of probing holds for every feasible point, so the point each model
  // is built around keeps within the bounds of the columns left, with and without groups.
  for (unsigned seed = 1; seed <= 30; ++seed)
    for (int level : {2, 4}) {
      std::vector<int> point;
      const SmallModel s = packing(60, seed, level == 4, &point);
      WorkOwner o(env_);
      ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
      ProbeOptions opt;
      ASSERT_EQ(prepqprobe_probing_pass_with(nullptr, nullptr, o.w, env_, nullptr, level, 0, 0, 0, 0, &opt), 0)
          << "seed " << seed << " level " << level;
      for (std::size_t j = 0; j < point.size(); ++j) {
        if (o.w->col_len[j] >= 0) {
          EXPECT_TRUE(o.w->lb[j] <= point[j] && point[j] <= o.w->ub[j]) << "seed " << seed << " column " << j;
        }
      }
    }
}

class ProbeParallel : public PrepTest {
 protected:
  // The presolved working model as plain vectors, for comparison.
  struct Snapshot {
    std::vector<double> lb, ub, rhs;
    std::vector<int> col_len, row_len;
    std::string sense;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot run_once(QRXmodel* model, const SmallModel& s, int delay, std::uint64_t seed, ProbeStats* st,
                    int level = 2) {
    WorkOwner o(env_);
    EXPECT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
    ProbeOptions opt;
    opt.min_candidates = 1;
    opt.min_product = 0;
    opt.min_work_limit = 0;
    opt.min_slice = 5;
    opt.delay_us_max = delay;
    opt.delay_seed = seed;
    opt.stats = st;
    EXPECT_EQ(prepqprobe_probing_pass_with(model, nullptr, o.w, env_, nullptr, level, 0, 0, 0, 0, &opt), 0);
    Snapshot snap;
    const PresolveWork* w = o.w;
    snap.lb.assign(w->lb, w->lb + w->num_cols);
    snap.ub.assign(w->ub, w->ub + w->num_cols);
    snap.col_len.assign(w->col_len, w->col_len + w->num_cols);
    snap.rhs.assign(w->rhs, w->rhs + w->num_rows);
    snap.row_len.assign(w->row_len, w->row_len + w->num_rows);
    snap.sense.assign(w->sense, w->sense + w->num_rows);
    return snap;
  }
};

TEST_F(ProbeParallel, ForcedParallelRepeatsExactly) {
  check_blocks_ = false;  // the model keeps environment data until freed
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXnewmodel(env_, &model, "pool", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model), "Threads", 4), 0);
  ASSERT_EQ(QRXsetintparam(env_, "Threads", 4), 0);
  // Level 2 probes the rows as they are; level 3 with clique groups.
  for (int level : {2, 3}) {
    std::vector<int> point;
    const SmallModel s = packing(80, 7, level == 3, &point);
    ProbeStats first{};
    const Snapshot want = run_once(model, s, 0, 0, &first, level);
    // Sound: the hidden feasible point keeps within the bounds of the columns left.
    for (std::size_t j = 0; j < point.size(); ++j) {
      if (want.col_len[j] >= 0) {
        EXPECT_TRUE(want.lb[j] <= point[j] && point[j] <= want.ub[j]) << "level " << level << " column " << j;
      }
    }
    EXPECT_GE(first.tasks, 2);
    EXPECT_EQ(first.groups > 0, level == 3);
    EXPECT_GT(first.bounds + first.substitutions + first.equalities, 0);
    for (int k = 0; k < 20; ++k) {
      ProbeStats st{};
      EXPECT_TRUE(run_once(model, s, 300, 1000 + k, &st, level) == want) << "level " << level << " repeat " << k;
      EXPECT_EQ(st.tasks, first.tasks);
    }
  }
  QRXfreemodel(model);
}

TEST_F(ProbeParallel, FortyNineCandidatesStaySerial) {
  check_blocks_ = false;
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXnewmodel(env_, &model, "pool", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXsetintparam(env_, "Threads", 4), 0);
  for (auto [n, serial] : {std::pair{49, true}, std::pair{50, false}}) {
    SmallModel s;
    s.rows.resize(1);
    for (int j = 0; j < n; ++j) {
      s.rows[0].push_back({j, 1});
      s.lb.push_back(0);
      s.ub.push_back(1);
      s.vtype += 'B';
    }
    s.sense = "<";
    s.rhs = {static_cast<double>(n)};
    WorkOwner o(env_);
    ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
    ProbeOptions opt;  // default candidate threshold, the others out of the way
    opt.min_product = 0;
    opt.min_work_limit = 0;
    ProbeStats st{};
    opt.stats = &st;
    ASSERT_EQ(prepqprobe_probing_pass_with(model, nullptr, o.w, env_, nullptr, 2, 0, 0, 0, 0, &opt), 0);
    EXPECT_EQ(st.tasks == 1, serial) << n;
  }
  QRXfreemodel(model);
}

// ---- Through QRXoptimize ----

TEST(ProbeRoad, PresolveRemovesAColumn) {
  // max 2x1 + 3x2 + x3 + 10w; x1 + x2 + x3 = 1; x1 + w <= 1; x2 + w <= 1; x3 + w <= 1.
  // Any x at 1 forces w to 0, and one x is always at 1: w = 0 (optimum 3).
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  QRXsetintparam(env, "LogToConsole", 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  double obj[4] = {2, 3, 1, 10};
  char vt[4] = {'B', 'B', 'B', 'B'};
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXnewmodel(env, &model, "probe", 4, obj, nullptr, nullptr, vt, nullptr), 0);
  ASSERT_EQ(QRXsetintattr(model, "ModelSense", -1), 0);
  int i0[3] = {0, 1, 2};
  double one[3] = {1, 1, 1};
  ASSERT_EQ(QRXaddconstr(model, 3, i0, one, '=', 1, nullptr), 0);
  for (int j = 0; j < 3; ++j) {
    int ind[2] = {j, 3};
    ASSERT_EQ(QRXaddconstr(model, 2, ind, one, '<', 1, nullptr), 0);
  }
  testlog::LogLines lines;
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model), "PoolSolutions", 1), 0);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(QRXgetenv(model), &testlog::LogLines::callback, &lines), 0);
  ASSERT_EQ(QRXoptimize(model), 0);
  double val = 0;
  ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &val), 0);
  EXPECT_DOUBLE_EQ(val, 3);
  ASSERT_TRUE(lines.has_prefix("Presolve removed "));
  EXPECT_FALSE(lines.has_prefix("Presolve removed 0 rows and 0 columns"));
  QRXfreemodel(model);
  QRXfreeenv(env);
}

}  // namespace
