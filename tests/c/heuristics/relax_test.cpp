// The relaxation heuristic: the share of rows it may relax by restart count, the
// candidate counts that keep it from building its copy, a '>' row that counts but gets
// no violation column, and a solution it finds (checked against the rows as built).
#include <cmath>
#include <string>
#include <vector>

#include "dive_models.h"
#include "heur_fixture.h"
#include "heuristics/relax.h"
#include "mip/tree.h"
#include "quorix_c.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

// Columns x0..x2 binary, y0..y4 continuous in [0, 10]; `chain` rows y_k - y_{k+1} <= -1
// over continuous columns alone (y4 >= y0 + chain when chain = 4), `greater` rows
// y_k >= 0.5 of the same kind, and `filler` rows x_a + x_b + y0 <= 11 that hold a
// binary. min y0 + y1 + y2 + y3 + y4 - x0 - x1 - x2.
Model chain_model(int chain, int greater, int filler) {
  const int n = 8;
  Model m{{-1, -1, -1, 1, 1, 1, 1, 1}, std::vector<double>(n, 0), {1, 1, 1, 10, 10, 10, 10, 10}, "BBBCCCCC", {}};
  for (int k = 0; k < chain; ++k) {
    std::vector<double> a(n, 0);
    a[3 + k] = 1, a[4 + k] = -1;
    m.rows.push_back({a, '<', -1});
  }
  for (int k = 0; k < greater; ++k) {
    std::vector<double> a(n, 0);
    a[3 + k] = 1;
    m.rows.push_back({a, '>', 0.5});
  }
  for (int i = 0; i < filler; ++i) {
    std::vector<double> a(n, 0);
    a[i % 3] = a[(i + 1) % 3] = 1, a[3] = 1;
    m.rows.push_back({a, '<', 11});
  }
  return m;
}

TEST(RelaxLimits, RowShareByRestarts) {
  EXPECT_DOUBLE_EQ(relax_row_limit(0), 0.01);
  EXPECT_DOUBLE_EQ(relax_row_limit(1), 0.05);
  EXPECT_DOUBLE_EQ(relax_row_limit(9), 0.5);
  EXPECT_DOUBLE_EQ(relax_row_limit(40), 0.5);
  // 1000 rows with no restart: 5 .. 9 candidates run, 10 do not (1000 x 0.01 = 10).
  EXPECT_LT(9, 1000 * relax_row_limit(0));
  EXPECT_FALSE(10 < 1000 * relax_row_limit(0));
}

class Relax : public HeurTest {};

TEST_F(Relax, CandidateCounts) {
  struct Case {
    const char* name;
    int chain, greater, filler, candidates, solved;
  };
  const Case cases[] = {
      {"four candidates are too few", 4, 0, 600, 4, 0},
      {"five candidates in 601 rows", 4, 1, 596, 5, 1},
      {"five candidates in 500 rows are too many", 4, 1, 495, 5, 0},
      {"no '<' row", 0, 3, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    Model m = chain_model(c.chain, c.greater, c.filler);
    // The rows over continuous columns alone are the candidates: y stays continuous (the
    // type detection would make the chain integral).
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
    if (c.filler == 0) {
      // Only '>' rows: turn the filler off and keep no '<' row at all.
      for (auto& r : m.rows) r.sense = '>';
    }
    setup(m);
    RelaxTrace t{};
    ASSERT_EQ(relax_heuristic(node_, nullptr, 1e10, &t), 0);
    EXPECT_EQ(t.candidates, c.candidates);
    EXPECT_EQ(t.solved, c.solved);
    int sw = -1;
    ASSERT_EQ(QRXgetintparam(qenv(), "QUOR_PAR_RELAXHEUR", &sw), 0);
    EXPECT_EQ(sw, 1);
  }
}

TEST_F(Relax, FindsAViolationFreePoint) {
  // Four chain rows and one '>' row among 601: y1 >= y0 + 1, ..., y4 >= y0 + 4.
  const Model m = chain_model(4, 1, 596);
  setup(m);
  RelaxTrace t{};
  ASSERT_EQ(relax_heuristic(node_, nullptr, 1e10, &t), 0);
  ASSERT_EQ(t.solved, 1);
  ASSERT_GE(tree_solution_count(s_), 1);
  divetest::expect_feasible(m, tree_incumbent_vector(s_));
}

}  // namespace
