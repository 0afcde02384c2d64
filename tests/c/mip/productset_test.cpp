// The product-term set: entries derived from rows in which a binary switches the slope
// of a bound (checked at every point of a grid of the feasible set), the canonical
// cliques and implied bounds completed by rows of two entries; the canonical
// finish on hand-made entries ('<' and '>' with equal sides merge, contradictions make
// the root infeasible, an equation removes what it implies), a model with nothing to
// derive, and refused allocations in the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "alloc_budget.h"
#include "mip/boundset.h"
#include "mip/productset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "quorix_c.h"

namespace {

// x in [0, 10] (0), y in [0, 100] (1), z binary (2). Upper rows: y <= 2x when z = 0
// (y - 2x - 100z <= 0) and y <= 5x when z = 1 (y - 5x + 100z <= 100); with `lower` also
// y >= 2x when z = 0 (y - 2x + 100z >= 0) and y >= 5x when z = 1 (y - 5x - 100z >= -100).
// The upper pair gives (5 - 2) x z >= y - 2x: x z >= y/3 - 2x/3; both pairs give '='.
void switched_slopes(QRXenv* env, QRXmodel** m, bool lower) {
  double obj[] = {0, -1, 1}, lb[] = {0, 0, 0}, ub[] = {10, 100, 1};
  char vt[] = {'C', 'C', 'B'};
  ASSERT_EQ(QRXnewmodel(env, m, "slopes", 3, obj, lb, ub, vt, nullptr), 0);
  auto row = [&](double a, double b, double c, char s, double r) {
    int ind[] = {0, 1, 2};
    double val[] = {a, b, c};
    ASSERT_EQ(QRXaddconstr(*m, 3, ind, val, s, r, nullptr), 0);
  };
  row(-2, 1, -100, QRX_LESS_EQUAL, 0);
  row(-5, 1, 100, QRX_LESS_EQUAL, 100);
  if (lower) {
    row(-2, 1, 100, QRX_GREATER_EQUAL, 0);
    row(-5, 1, -100, QRX_GREATER_EQUAL, -100);
  }
  ASSERT_EQ(QRXsetintparam(QRXgetenv(*m), "Presolve", 0), 0);
  ASSERT_EQ(QRXupdatemodel(*m), 0);
}

class ProductSet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override { reset(); QRXfreeenv(env_); }
  void reset() {
    if (set_) productset_free(menv(), &set_);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
  }
  void state() { ASSERT_EQ(tree_setup_mip_state(sm(), nullptr, 0, 0, &s_, nullptr), 0); }
  SolverModel* sm() const { return reinterpret_cast<SolverModel*>(model_); }
  SolverEnv* menv() const { return model_ ? sm()->Env : reinterpret_cast<SolverEnv*>(env_); }
  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  MipState* s_ = nullptr;
  ProductTermSet* set_ = nullptr;
};

// Every entry holds at every point of the feasible set (grid in x, y; both z).
void expect_entries_hold(const ProductTermSet* set, bool lower) {
  for (int z = 0; z <= 1; ++z)
    for (int ix = 0; ix <= 20; ++ix)
      for (int iy = 0; iy <= 40; ++iy) {
        const double x = 0.5 * ix, y = 2.5 * iy;
        const double slope = z ? 5 : 2;
        if (y > slope * x + 1e-12 || (lower && y < slope * x - 1e-12)) continue;
        const double pt[] = {x, y, static_cast<double>(z)};
        for (int k = 0; k < productset_count(set); ++k) {
          int p = 0, q = 0;
          char s = 0;
          productset_get_entry(set, k, &p, &q, nullptr, &s, nullptr, nullptr, nullptr, nullptr);
          const double prod = pt[p] * pt[q], side = productset_entry_value(set, k, pt);
          if (s != '>') {
            EXPECT_LE(prod, side + 1e-9) << "entry " << k << " at " << x << " " << y << " " << z;
          }
          if (s != '<') {
            EXPECT_GE(prod, side - 1e-9) << "entry " << k << " at " << x << " " << y << " " << z;
          }
        }
      }
}

TEST_F(ProductSet, SwitchedSlopesGiveTheProductOfTheBinaryAndTheColumn) {
  struct Case {
    bool lower;
    char sense;
  };
  for (const Case c : {Case{false, '>'}, Case{true, '='}}) {
    SCOPED_TRACE(c.lower);
    reset();
    switched_slopes(env_, &model_, c.lower);
    state();
    double work = 0;
    ASSERT_EQ(productset_build(&set_, s_, &work), 0);
    // The product x z; the inverted readings also give one of y z.
    int found = -1;
    for (int k = 0; k < productset_count(set_); ++k) {
      int p = -1, q = -1;
      productset_get_entry(set_, k, &p, &q, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      if (p == 0 && q == 2) found = k;
    }
    ASSERT_GE(found, 0);
    int r = -1;
    char s = 0;
    double c3 = 0, c1 = 0, c2 = 0, c0 = 0;
    productset_get_entry(set_, found, nullptr, nullptr, &r, &s, &c3, &c1, &c2, &c0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(s, c.sense);
    EXPECT_NEAR(c3, 1.0 / 3, 1e-12);
    EXPECT_NEAR(c1, -2.0 / 3, 1e-12);
    EXPECT_NEAR(c2, 0.0, 1e-12);
    EXPECT_NEAR(c0, 0.0, 1e-12);
    expect_entries_hold(set_, c.lower);
    // The indexes by factor reach every entry once from each side.
    std::vector<int> by_first, by_second;
    for (int j = 0; j < 3; ++j) {
      int a = -1, b = -1;
      productset_first_factor_range(set_, j, &a, &b);
      for (int k = a; k < b; ++k) by_first.push_back(k);
      for (int k = productset_second_factor_head(set_, j); k >= 0; k = productset_second_factor_next(set_, k)) {
        int q = -1;
        productset_get_entry(set_, k, nullptr, &q, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(q, j);
        by_second.push_back(k);
      }
    }
    std::sort(by_second.begin(), by_second.end());
    EXPECT_EQ(static_cast<int>(by_first.size()), productset_count(set_));
    EXPECT_EQ(by_first, by_second);
  }
}

TEST_F(ProductSet, NothingToDeriveLeavesNoSet) {
  double obj[] = {1, 1}, lb[] = {0, 0}, ub[] = {10, 1};
  char vt[] = {'C', 'B'};
  ASSERT_EQ(QRXnewmodel(env_, &model_, "plain", 2, obj, lb, ub, vt, nullptr), 0);
  int ind[] = {0, 1};
  double val[] = {1, -10};
  ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, QRX_LESS_EQUAL, 0, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  state();
  ASSERT_EQ(productset_build(&set_, s_, nullptr), 0);
  EXPECT_EQ(set_, nullptr);
  EXPECT_EQ(productset_count(set_), 0);
  int a = 5, b = 5;
  productset_first_factor_range(set_, 0, &a, &b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(productset_second_factor_head(set_, 1), -1);
}

// Hand-made entries of the product x0 x1 with third column x2, bounds [0, 10] each.
struct Entry {
  char sense;
  double c3, c0;
};
struct FinishCase {
  const char* name;
  std::vector<Entry> in;
  int infeasible;
  std::vector<char> out;  // senses left, in order
};

TEST_F(ProductSet, FinishMergesRemovesAndFindsContradictions) {
  const double lb[] = {0, 0, 0}, ub[] = {10, 10, 10};
  const FinishCase cases[] = {
      // x0 x1 <= x2 + 1 and x0 x1 >= x2 + 1: one equation.
      {"LessAndGreaterMerge", {{'<', 1, 1}, {'>', 1, 1}}, 0, {'='}},
      // x0 x1 <= x2 and x0 x1 >= x2 + 5: the lower side exceeds the upper everywhere.
      {"Contradiction", {{'<', 1, 0}, {'>', 1, 5}}, 1, {}},
      // x0 x1 = x2 implies x0 x1 <= x2 + 3: the later one goes.
      {"EquationImplies", {{'=', 1, 0}, {'<', 1, 3}}, 0, {'='}},
      // x0 x1 = x2 and x0 x1 >= 2 x2 + 1 need x2 <= -1, outside [0, 10].
      {"EquationContradicts", {{'=', 1, 0}, {'>', 2, 1}}, 1, {}},
      // Different sides that can both hold stay.
      {"Compatible", {{'<', 1, 2}, {'>', 0.5, 0}}, 0, {'<', '>'}},
      // Duplicates of (p, q, sense, r) keep the first.
      {"Duplicate", {{'<', 1, 2}, {'<', 1, 3}}, 0, {'<'}},
  };
  for (const FinishCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProductTermSet* set = nullptr;
    ASSERT_EQ(productset_create(menv(), 3, &set), 0);
    for (const Entry& e : c.in) ASSERT_EQ(productset_append(menv(), set, 0, 1, 2, e.sense, e.c3, 0, 0, e.c0), 0);
    int infeasible = -1;
    ASSERT_EQ(productset_finish(menv(), set, lb, ub, 1e-6, &infeasible, nullptr), 0);
    EXPECT_EQ(infeasible, c.infeasible);
    if (!c.infeasible) {
      ASSERT_EQ(productset_count(set), static_cast<int>(c.out.size()));
      for (int k = 0; k < productset_count(set); ++k) {
        char s = 0;
        productset_get_entry(set, k, nullptr, nullptr, nullptr, &s, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(s, c.out[static_cast<std::size_t>(k)]);
      }
    }
    productset_free(menv(), &set);
    EXPECT_EQ(set, nullptr);
  }
}

// A contradiction found in the build makes the root infeasible, with no set.
TEST_F(ProductSet, ContradictingRowsMakeTheRootInfeasible) {
  // Columns y (0) in [0, 100], x (1) in [0, 10], z binary (2). An upper pair y <= 2x
  // (z = 0), y <= 5x (z = 1) and a lower pair y >= 2x + 30 (z = 0), y >= 5x + 30
  // (z = 1): the entries x z >= y/3 - 2x/3 and x z <= y/3 - 2x/3 - 10 contradict.
  double obj[] = {-1, 0, 1}, lb[] = {0, 0, 0}, ub[] = {100, 10, 1};
  char vt[] = {'C', 'C', 'B'};
  ASSERT_EQ(QRXnewmodel(env_, &model_, "contra", 3, obj, lb, ub, vt, nullptr), 0);
  auto row = [&](double a, double b, double c, char s, double r) {
    int ind[] = {1, 0, 2};  // x, y, z
    double val[] = {a, b, c};
    ASSERT_EQ(QRXaddconstr(model_, 3, ind, val, s, r, nullptr), 0);
  };
  row(-2, 1, -100, QRX_LESS_EQUAL, 0);
  row(-5, 1, 100, QRX_LESS_EQUAL, 100);
  row(-2, 1, 130, QRX_GREATER_EQUAL, 30);
  row(-5, 1, -100, QRX_GREATER_EQUAL, -70);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  state();
  ASSERT_EQ(productset_build(&set_, s_, nullptr), 0);
  EXPECT_EQ(set_, nullptr);
  EXPECT_EQ(tree_root_state(s_)->status, kMipInfeasible);
}

// Entries opened by a clique and by an implied bound, the second factor named by a row of
// two entries. Every entry is checked on a grid of the feasible set.
TEST_F(ProductSet, CliquesAndImpliedBoundsWithTwoTermRows) {
  struct Case {
    const char* name;
    bool clique;  // y, z binary in the row y + z <= 1; else y continuous and z = 1 forces y <= 0
    bool equal;   // y = x instead of y <= x: the row closes both slots of z = 0
  };
  for (const Case c : {Case{"clique", true, false}, Case{"implied_bound", false, false},
                       Case{"implied_bound_equation", false, true}}) {
    SCOPED_TRACE(c.name);
    reset();
    // x and y stay continuous (the type detection would make them binary).
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
    // x in [0, 1] (0), y (1), z binary (2); y <= x always.
    double obj[] = {1, -1, 1}, lb[] = {0, 0, 0}, ub[] = {1, 1, 1};
    char vt[] = {'C', c.clique ? 'B' : 'C', 'B'};
    ASSERT_EQ(QRXnewmodel(env_, &model_, "implied", 3, obj, lb, ub, vt, nullptr), 0);
    int ind[] = {1, 0};
    double val[] = {1, -1};
    ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, c.equal ? QRX_EQUAL : QRX_LESS_EQUAL, 0, nullptr), 0);
    if (c.clique) {
      int ind2[] = {1, 2};
      double val2[] = {1, 1};
      ASSERT_EQ(QRXaddconstr(model_, 2, ind2, val2, QRX_LESS_EQUAL, 1, nullptr), 0);
    }
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Presolve", 0), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    state();
    if (!c.clique) {
      ASSERT_EQ(boundset_add_implied_bound(s_, 2, 1, 1, '<', 0.0), 0);
    }
    ASSERT_EQ(productset_build(&set_, s_, nullptr), 0);
    ASSERT_NE(set_, nullptr);
    // z = 1: y <= 0 (and y >= 0, its bound); z = 0: y <= x (with the equation also
    // y >= x). So y <= x - x z: x z <= x - y, or '=' with the equation.
    int found = -1;
    for (int k = 0; k < productset_count(set_); ++k) {
      int p = -1, q = -1, r = -1;
      productset_get_entry(set_, k, &p, &q, &r, nullptr, nullptr, nullptr, nullptr, nullptr);
      if (p == 0 && q == 2 && r == 1) found = k;
    }
    ASSERT_GE(found, 0);
    char sense = 0;
    double c3 = 0, c1 = 0, c2 = 0, c0 = 0;
    productset_get_entry(set_, found, nullptr, nullptr, nullptr, &sense, &c3, &c1, &c2, &c0);
    EXPECT_EQ(sense, c.equal ? '=' : '<');
    EXPECT_NEAR(c3, -1.0, 1e-12);
    EXPECT_NEAR(c1, 1.0, 1e-12);
    EXPECT_NEAR(c2, 0.0, 1e-12);
    EXPECT_NEAR(c0, 0.0, 1e-12);
    for (int z = 0; z <= 1; ++z)
      for (int ix = 0; ix <= 10; ++ix)
        for (int iy = 0; iy <= 10; ++iy) {
          const double x = 0.1 * ix, y = 0.1 * iy;
          if ((c.clique && iy % 10 != 0) || y > x + 1e-12 || (z == 1 && y > 1e-12)) continue;
          if (c.equal && std::fabs(y - x) > 1e-12) continue;
          const double pt[] = {x, y, static_cast<double>(z)};
          for (int k = 0; k < productset_count(set_); ++k) {
            int p = 0, q = 0;
            char s = 0;
            productset_get_entry(set_, k, &p, &q, nullptr, &s, nullptr, nullptr, nullptr, nullptr);
            const double prod = pt[p] * pt[q], side = productset_entry_value(set_, k, pt);
            if (s != '>') {
              EXPECT_LE(prod, side + 1e-9) << "entry " << k << " at " << x << " " << y << " " << z;
            }
            if (s != '<') {
              EXPECT_GE(prod, side - 1e-9) << "entry " << k << " at " << x << " " << y << " " << z;
            }
          }
        }
  }
}

TEST(ProductSetMemory, RefusalsInTheBuildLeaveNothing) {
  testalloc::Budget budget;
  QRXenv* env = nullptr;
  ASSERT_EQ(testalloc::budget_started_env(&budget, &env, testalloc::Hooks::All), 0);
  QRXmodel* m = nullptr;
  switched_slopes(env, &m, true);
  auto* sm = reinterpret_cast<SolverModel*>(m);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(sm, nullptr, 0, 0, &s, nullptr), 0);
  // The row-wise copy belongs to the model and outlives an attempt: made beforehand.
  if (!sm->Data->RowStart) {
    ASSERT_EQ(misc_build_row_matrix(sm), 0);
  }
  testalloc::each_refusal(budget, 400, [&]() {
    ProductTermSet* set = nullptr;
    const int rc = productset_build(&set, s, nullptr);
    if (rc != 0) {
      EXPECT_EQ(set, nullptr);
      return rc;
    }
    EXPECT_GT(productset_count(set), 0);
    productset_free(sm->Env, &set);
    return 0;
  });
  tree_free_mip_state(sm->Env, &s);
  QRXfreemodel(m);
  QRXfreeenv(env);
  EXPECT_EQ(budget.live.load(), 0);
}

}  // namespace
