// The small-model passes: independent components solved apart and fixed, blocks on one
// two-valued column solved for both of its values, on hand-worked working models; whole
// solves of the knapsack pairs; seeded random models with several components
// and hinged blocks against enumeration.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "mip_enum.h"
#include "prep_model.h"
#include "presolve/prepbi.h"
#include "presolve/prepcomp.h"
#include "quorix_c.h"
#include "runtime/malloc.h"

namespace {

using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

// K: max 5x1 + 12x2 + 4x3 + 10x4 + 3x5 + 6x6, 6x1 + 4x2 + 5x3 + 8x4 + 8x5 + 9x6 <= 13
// (optimum 22 at x2 = x4 = 1) beside K2: max 7u1 + 9u2 + 4u3, 3u1 + 5u2 + 2u3 <= 7
// (optimum 13 at u2 = u3 = 1), binaries, in minimisation form.
SmallModel knapsack_pair() {
  SmallModel s;
  s.rows = {{{0, 6}, {1, 4}, {2, 5}, {3, 8}, {4, 8}, {5, 9}}, {{6, 3}, {7, 5}, {8, 2}}};
  s.sense = "<<";
  s.rhs = {13, 7};
  s.obj = {-5, -12, -4, -10, -3, -6, -7, -9, -4};
  s.lb.assign(9, 0);
  s.ub.assign(9, 1);
  s.vtype = "BBBBBBBBB";
  return s;
}

class PrepComp : public PrepTest {};

TEST_F(PrepComp, TheSmallerKnapsackIsSolvedAndFixed) {
  WorkOwner o(env_);
  ASSERT_EQ(preptest::build_small(env_, knapsack_pair(), 1, &o.w), 0);
  int count = -1;
  ASSERT_EQ(prepcomp_solve_components(o.w, env_, nullptr, &count), 0);
  EXPECT_EQ(count, 1);
  const double want[] = {0, 1, 1};
  for (int j = 6; j < 9; ++j) {
    EXPECT_LT(o.w->col_len[j], 0) << "column " << j;
    EXPECT_DOUBLE_EQ(o.w->lb[j], want[j - 6]);
    EXPECT_DOUBLE_EQ(o.w->ub[j], want[j - 6]);
  }
  for (int j = 0; j < 6; ++j) EXPECT_GE(o.w->col_len[j], 0) << "the largest stays";
  EXPECT_DOUBLE_EQ(o.w->obj_const, -13);
}

// A semi-continuous column enters a component's model with the range beside 0 as its
// bounds: at lower bound 0 as a semi-continuous column; kept off 0 by its bounds, as a
// plain column that must reach the threshold (else it could settle between 0 and it).
TEST_F(PrepComp, SemicontinuousColumnsKeepTheirThreshold) {
  struct Case {
    const char* name;
    double threshold, lb, ub;
    char type;
    double lb_after, ub_after;
  };
  for (const Case& c : {Case{"MayBeZero", 2, 0, 6, 'S', 2, 6}, Case{"KeptOffZero", 2, 1, 6, 'C', 2, 6},
                        Case{"AboveThreshold", 2, 3, 6, 'C', 3, 6}, Case{"MirrorKeptOffZero", -2, -6, -1, 'C', -6, -2}}) {
    WorkOwner o(env_);
    SmallModel s;
    s.rows = {{{0, 1}}};
    s.sense = "<";
    s.rhs = {100};
    s.obj = {1};
    s.lb = {c.lb};
    s.ub = {c.ub};
    s.vtype = "C";
    ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
    PresolveWork* w = o.w;
    w->semicont_threshold = static_cast<double*>(
        malloc_calloc(env_, static_cast<std::size_t>(w->col_capacity), sizeof(double)));
    w->semicont_threshold[0] = c.threshold;
    w->col_flags[0] |= kColSemicont;
    const int cols[1] = {0};
    SolverModel* sub = nullptr;
    ASSERT_EQ(prepcomp_new_submodel(env_, w, cols, 1, &sub), 0) << c.name;
    double lb = 0, ub = 0;
    char type = 0;
    EXPECT_EQ(QRXgetdblattrelement(sub, "LB", 0, &lb), 0);
    EXPECT_EQ(QRXgetdblattrelement(sub, "UB", 0, &ub), 0);
    EXPECT_EQ(QRXgetcharattrelement(sub, "VType", 0, &type), 0);
    EXPECT_EQ(lb, c.lb_after) << c.name;
    EXPECT_EQ(ub, c.ub_after) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    QRXfreemodel(sub);
  }
}

// Refused allocations anywhere, the nested solve included: 10001 with nothing left
// behind (the fixture counts the blocks), or the component simply stays unsolved.
TEST_F(PrepComp, RefusedAllocationsLeaveNothingBehind) {
  long attempts = 0;
  each_refusal([&] {
    ++attempts;
    WorkOwner o(env_);
    const long allowed = budget_.allowed;
    budget_.allowed = -1;
    if (preptest::build_small(env_, knapsack_pair(), 1, &o.w) != 0) return -1;
    budget_.allowed = allowed;
    int count = 0;
    const int rc = prepcomp_solve_components(o.w, env_, nullptr, &count);
    budget_.allowed = -1;
    if (rc == 0 && count == 0) return QRX_ERROR_OUT_OF_MEMORY;  // a refusal inside the solve: try more room
    if (rc == 0) {
      EXPECT_DOUBLE_EQ(o.w->obj_const, -13);
    }
    return rc;
  });
  EXPECT_GT(attempts, 10);
}

// Three components of sizes 2, 3 and 6: a scenario selector in the smallest leaves it
// unsolved; at -1 the pass stops there, at 1 it solves the next and, though an earlier
// one failed, not the largest (6 of 11 is not under half).
TEST_F(PrepComp, AFlaggedComponentStopsThePassOnlyInAutomaticMode) {
  SmallModel s;
  s.rows = {{{0, 1}, {1, 1}}, {{2, 1}, {3, 2}, {4, 1}}, {{5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}}};
  s.sense = "<<<";
  s.rhs = {1, 2, 3};
  s.obj = {-1, -1, -2, -1, -1, -1, -1, -1, -1, -1, -1};
  s.lb.assign(11, 0);
  s.ub.assign(11, 1);
  s.vtype = std::string(11, 'B');
  for (int mode : {-1, 1}) {
    WorkOwner o(env_);
    ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
    o.w->col_flags[0] |= kColScenario;
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_PRECONNECTED", mode), 0);
    int count = -1;
    ASSERT_EQ(prepcomp_solve_components(o.w, env_, nullptr, &count), 0);
    EXPECT_GE(o.w->col_len[0], 0);
    if (mode == -1) {
      EXPECT_EQ(count, 0);
      EXPECT_GE(o.w->col_len[2], 0);
    } else {
      EXPECT_EQ(count, 1);
      // min -2x2 - x3 - x4, x2 + 2x3 + x4 <= 2: x2 = x4 = 1 (-3); x3 alone is -1.
      EXPECT_DOUBLE_EQ(o.w->lb[2], 1);
      EXPECT_DOUBLE_EQ(o.w->lb[3], 0);
      EXPECT_DOUBLE_EQ(o.w->lb[4], 1);
    }
    for (int j = 5; j < 11; ++j) EXPECT_GE(o.w->col_len[j], 0);
  }
}

// Six binaries x0..x5 and the binary a (column 6) in one row, so the search starts in
// that piece and a is no root; the block hangs on a through its own rows.
SmallModel hinged(std::vector<std::vector<std::pair<int, double>>> block_rows, std::string block_sense,
                  std::vector<double> block_rhs, std::vector<double> block_obj, std::vector<double> block_lb,
                  std::vector<double> block_ub, std::string block_types) {
  SmallModel s;
  s.rows = {{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}};
  s.sense = "<";
  s.rhs = {3};
  s.obj = {-1, -1, -1, -1, -1, -1, -1};
  s.lb.assign(7, 0);
  s.ub.assign(7, 1);
  s.vtype = "BBBBBBB";
  for (std::size_t i = 0; i < block_rows.size(); ++i) {
    s.rows.push_back(block_rows[i]);
    s.sense += block_sense[i];
    s.rhs.push_back(block_rhs[i]);
  }
  for (std::size_t k = 0; k < block_obj.size(); ++k) {
    s.obj.push_back(block_obj[k]);
    s.lb.push_back(block_lb[k]);
    s.ub.push_back(block_ub[k]);
    s.vtype += block_types[k];
  }
  return s;
}

class PrepBi : public PrepTest {};

// y1 + y2 + 3a <= 2 with y in [1, 5]: a = 1 leaves no room, so a is fixed at 0 and the
// block's columns are left to the rest of presolve.
TEST_F(PrepBi, AnInfeasibleUpperSideFixesTheHingeAtItsLowerBound) {
  WorkOwner o(env_);
  ASSERT_EQ(preptest::build_small(env_, hinged({{{7, 1}, {8, 1}, {6, 3}}}, "<", {2}, {1, 1}, {1, 1}, {5, 5}, "II"), 1,
                                  &o.w),
            0);
  ASSERT_EQ(prepbi_biconnected_blocks(o.w, env_, nullptr), 0);
  EXPECT_EQ(o.w->lb[6], 0);
  EXPECT_EQ(o.w->ub[6], 0);
  EXPECT_GE(o.w->col_len[7], 0);
  EXPECT_GE(o.w->col_len[8], 0);
}

// min y - z; z - 3a <= 0; y + z <= 5; y in [2, 5], z in [0, 3] integers: (y, z) = (2, 0)
// at a = 0 and (2, 3) at a = 1, so y is fixed at 2 and z becomes 3a.
TEST_F(PrepBi, EqualValuesFixAndDifferentValuesBecomeAffineInTheHinge) {
  WorkOwner o(env_);
  ASSERT_EQ(preptest::build_small(env_,
                                  hinged({{{8, 1}, {6, -3}}, {{7, 1}, {8, 1}}}, "<<", {0, 5}, {1, -1}, {2, 0}, {5, 3},
                                         "II"),
                                  1, &o.w),
            0);
  ASSERT_EQ(prepbi_biconnected_blocks(o.w, env_, nullptr), 0);
  EXPECT_LT(o.w->col_len[7], 0);
  EXPECT_EQ(o.w->lb[7], 2);
  EXPECT_EQ(o.w->ub[7], 2);
  EXPECT_EQ(o.w->col_len[8], kColSubstituted);
  // z's cost -1 went onto a as -3.
  EXPECT_DOUBLE_EQ(o.w->obj[6], -1 - 3);
  EXPECT_GE(o.w->col_len[6], 0);
}

// A block over more than a quarter of the columns is left alone.
TEST_F(PrepBi, ALargeBlockIsSkipped) {
  SmallModel s = hinged({{{8, 1}, {6, -3}}, {{7, 1}, {8, 1}}, {{9, 1}, {8, 1}}}, "<<<", {0, 5, 4}, {1, -1, 1},
                        {2, 0, 0}, {5, 3, 2}, "III");
  WorkOwner o(env_);
  ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
  ASSERT_EQ(prepbi_biconnected_blocks(o.w, env_, nullptr), 0);
  for (int j = 6; j < 10; ++j) EXPECT_GE(o.w->col_len[j], 0) << "column " << j;
}

struct Whole {
  const char* name;
  std::vector<double> obj;  // maximised
  std::vector<std::vector<std::pair<int, double>>> rows;
  std::vector<double> rhs;  // '<' rows
  double opt;
  std::vector<double> x;
};

class SmallModelPasses : public ::testing::TestWithParam<std::tuple<Whole, int>> {};

TEST_P(SmallModelPasses, KeepTheOptimum) {
  const auto& [c, presolve] = GetParam();
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  QRXsetintparam(env, "LogToConsole", 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  const int n = static_cast<int>(c.obj.size());
  std::vector<char> types(static_cast<std::size_t>(n), 'B');
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXnewmodel(env, &model, "pair", n, const_cast<double*>(c.obj.data()), nullptr, nullptr, types.data(),
                        nullptr),
            0);
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    std::vector<int> ind;
    std::vector<double> val;
    for (auto [j, v] : c.rows[i]) ind.push_back(j), val.push_back(v);
    ASSERT_EQ(QRXaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(), '<', c.rhs[i], nullptr), 0);
  }
  ASSERT_EQ(QRXsetintattr(model, "ModelSense", -1), 0);
  QRXenv* menv = QRXgetenv(model);
  ASSERT_EQ(QRXsetintparam(menv, "Presolve", presolve), 0);
  ASSERT_EQ(QRXsetintparam(menv, "QUOR_PAR_PRECONNECTED", 1), 0);
  ASSERT_EQ(QRXoptimize(model), 0);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, c.opt, 1e-9);
  std::vector<double> x(static_cast<std::size_t>(n));
  ASSERT_EQ(QRXgetdblattrarray(model, "X", 0, n, x.data()), 0);
  for (int j = 0; j < n; ++j) EXPECT_NEAR(x[static_cast<std::size_t>(j)], c.x[static_cast<std::size_t>(j)], 1e-9);
  QRXfreemodel(model);
  QRXfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(
    Knapsacks, SmallModelPasses,
    ::testing::Combine(
        ::testing::Values(
            Whole{"KBesideK2",
                  {5, 12, 4, 10, 3, 6, 7, 9, 4},
                  {{{0, 6}, {1, 4}, {2, 5}, {3, 8}, {4, 8}, {5, 9}}, {{6, 3}, {7, 5}, {8, 2}}},
                  {13, 7},
                  35,
                  {0, 1, 0, 1, 0, 0, 0, 1, 1}},
            Whole{"TwoSmall", {5, 4, 3, 6, 5}, {{{0, 2}, {1, 3}, {2, 1}}, {{3, 3}, {4, 4}}}, {4, 5}, 14, {1, 0, 1, 1, 0}}),
        ::testing::Values(-1, 0)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == 0 ? "_Presolve0" : "_Auto");
    });

// Knapsacks of 10 and 30 items that no other pass settles: with the component pass
// the presolved model holds only the larger; without it both.
TEST(SmallModelPasses, TheSmallerKnapsackLeavesThePresolvedModel) {
  std::mt19937 rng(5);
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  QRXsetintparam(env, "LogToConsole", 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  const int n = 40;
  std::vector<double> c(n);
  std::vector<char> types(n, 'B');
  for (double& v : c) v = -std::uniform_int_distribution<int>(10, 99)(rng);
  for (int on : {1, 0}) {
    QRXmodel* model = nullptr;
    ASSERT_EQ(QRXnewmodel(env, &model, "knapsacks", n, c.data(), nullptr, nullptr, types.data(), nullptr), 0);
    std::mt19937 wrng(7);
    for (auto [first, last] : {std::pair{0, 10}, std::pair{10, 40}}) {
      std::vector<int> ind;
      std::vector<double> val;
      double cap = 0;
      for (int j = first; j < last; ++j) {
        ind.push_back(j);
        val.push_back(std::uniform_int_distribution<int>(10, 99)(wrng));
        cap += val.back();
      }
      ASSERT_EQ(QRXaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(), '<', std::floor(cap / 2),
                             nullptr),
                0);
    }
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model), "QUOR_PAR_PRECONNECTED", on), 0);
    QRXmodel* presolved = nullptr;
    ASSERT_EQ(QRXpresolvemodel(model, &presolved), 0);
    int cols = 0;
    ASSERT_EQ(QRXgetintattr(presolved, "NumVars", &cols), 0);
    EXPECT_EQ(cols, on ? 30 : 40);
    QRXfreemodel(presolved);
    QRXfreemodel(model);
  }
  QRXfreeenv(env);
}

// Two independent pieces: a knapsack over a dozen binaries and a two-valued integer
// hinge a, and a block of two integers tied to a by random rows. Too large for the
// other passes to settle, small enough to solve at once.
struct Rand {
  std::vector<double> c, lb, ub;
  std::string types;
  std::vector<std::vector<std::pair<int, double>>> rows;
  std::vector<double> rhs;
};

Rand random_pieces(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Rand m;
  auto col = [&](double lb, double ub, char t, int cmin, int cmax) {
    m.c.push_back(pick(cmin, cmax));
    m.lb.push_back(lb);
    m.ub.push_back(ub);
    m.types += t;
    return static_cast<int>(m.c.size()) - 1;
  };
  for (int piece = 0; piece < 2; ++piece) {
    std::vector<std::pair<int, double>> row;
    double cap = 0;
    for (int k = pick(10, 14); k > 0; --k) {
      row.push_back({col(0, 1, 'B', -99, -10), pick(10, 99)});
      cap += row.back().second;
    }
    const double lo = pick(0, 1);
    const int a = col(lo, lo + 1, 'I', -30, 30);
    row.push_back({a, pick(10, 60)});
    m.rows.push_back(row);
    m.rhs.push_back(std::floor(cap * 0.5));
    const int y = col(0, pick(2, 5), 'I', -5, 5), z = col(0, pick(2, 5), 'I', -5, 5);
    m.rows.push_back({{y, pick(1, 3)}, {z, pick(-3, 3)}, {a, pick(-4, 4)}});
    m.rhs.push_back(pick(2, 6));
    m.rows.push_back({{y, pick(-2, 2)}, {z, pick(1, 2)}, {a, pick(-3, 3)}});
    m.rhs.push_back(pick(0, 4));
  }
  return m;
}

// The optimum with both passes against the optimum with neither, and the point checked
// against the model's data.
TEST(SmallModelSound, FortySeededModelsAgainstASolveWithoutThePasses) {
  std::mt19937 rng(113);
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  QRXsetintparam(env, "LogToConsole", 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  for (int k = 0; k < 40; ++k) {
    const Rand m = random_pieces(rng);
    const int n = static_cast<int>(m.c.size());
    int status[2] = {0, 0};
    double obj[2] = {0, 0};
    for (int on = 0; on < 2; ++on) {
      QRXmodel* model = nullptr;
      ASSERT_EQ(QRXnewmodel(env, &model, "pieces", n, const_cast<double*>(m.c.data()),
                            const_cast<double*>(m.lb.data()), const_cast<double*>(m.ub.data()),
                            const_cast<char*>(m.types.data()), nullptr),
                0);
      for (std::size_t i = 0; i < m.rows.size(); ++i) {
        std::vector<int> ind;
        std::vector<double> val;
        for (auto [j, v] : m.rows[i]) ind.push_back(j), val.push_back(v);
        ASSERT_EQ(QRXaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(), '<', m.rhs[i], nullptr),
                  0);
      }
      QRXenv* menv = QRXgetenv(model);
      ASSERT_EQ(QRXsetintparam(menv, "QUOR_PAR_PRECONNECTED", on ? 1 : 0), 0);
      ASSERT_EQ(QRXsetintparam(menv, "QUOR_PAR_PREBICONNECTED", on), 0);
      ASSERT_EQ(QRXsetdblparam(menv, "MIPGap", 0), 0);
      ASSERT_EQ(QRXoptimize(model), 0);
      ASSERT_EQ(QRXgetintattr(model, "Status", &status[on]), 0);
      if (status[on] == QRX_OPTIMAL) {
        ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &obj[on]), 0);
        const mipenum::Plain p = mipenum::plain(model);
        std::vector<double> x(static_cast<std::size_t>(n));
        ASSERT_EQ(QRXgetdblattrarray(model, "X", 0, n, x.data()), 0);
        for (double& v : x) v = std::round(v);
        EXPECT_TRUE(mipenum::feasible(p, x)) << "model " << k << (on ? " with" : " without") << " the passes";
      }
      QRXfreemodel(model);
    }
    EXPECT_EQ(status[1], status[0]) << "model " << k;
    EXPECT_NEAR(obj[1], obj[0], 1e-6) << "model " << k;
  }
  QRXfreeenv(env);
}

}  // namespace
