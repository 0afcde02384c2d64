// Minimum-degree ordering: the predicted factor counts against an independent
// symbolic factorization, a hand-worked path with its work units, isolated and
// dense nodes, supervariables, levels, and independence from the random state
// without a model.
#include <string>
#include <vector>

#include "kernels/baramd.h"
#include "barrier_fixture.h"
#include "graphs.h"
#include "runtime/timer.h"

namespace {

struct AmdResult {
  int rc = -1;
  std::vector<int> pos;
  std::int64_t nnz = -1;
  double ops = -1;
};

AmdResult order(SolverEnv* env, SolverModel* model, const graphs::Pattern& p,
                std::vector<int> level, std::uint64_t* rand = nullptr, WorkTimer* work = nullptr) {
  AmdResult r;
  std::vector<int> mark(static_cast<std::size_t>(p.n) + 1);
  r.pos = std::move(level);
  r.rc = baramd_order(env, model, p.n, p.start.data(), p.adj.data(), mark.data(), r.pos.data(),
                      &r.nnz, &r.ops, rand, 1, nullptr, nullptr, work);
  return r;
}

std::vector<int> all_level1(int n) { return std::vector<int>(static_cast<std::size_t>(n), -1); }

class Amd : public BarrierTest {};

// Path 0 - 1 - 2: pivot 0 (least degree, lowest index) forms element {1}; pivot 1
// then leaves 2 adjacent to its element alone, so 2 folds into 1 and takes the
// position before it. Factor columns {1}, {2}, {}: 2 nonzeros, 4 + 4 + 1 operations.
// Work: 1's rebuilt list [0, 2] (2 x 3.75) and 15 for 1 in the first element; 2's
// rebuilt list [1] (3.75).
TEST_F(Amd, HandWorkedPath) {
  WorkTimer work{0, -1, 0, 0};
  const AmdResult r = order(menv(), nullptr, graphs::path(3), all_level1(3), nullptr, &work);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.pos, (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(r.nnz, 2);
  EXPECT_EQ(r.ops, 9);
  EXPECT_DOUBLE_EQ(work.work, 26.25);
}

struct CountCase {
  std::string name;
  graphs::Pattern pattern;
  bool two_levels;  // every third node on level 2
};

class AmdCounts : public BarrierTest, public ::testing::WithParamInterface<CountCase> {};

// The predicted counts equal the symbolic factorization of the permuted pattern
// (no node is dense in these patterns, so the prediction is exact).
TEST_P(AmdCounts, PredictionMatchesSymbolicCount) {
  const CountCase& c = GetParam();
  std::vector<int> level = all_level1(c.pattern.n);
  if (c.two_levels)
    for (int i = 0; i < c.pattern.n; i += 3) level[i] = -2;
  const AmdResult r = order(menv(), nullptr, c.pattern, level);
  ASSERT_EQ(r.rc, 0);
  ASSERT_TRUE(graphs::is_permutation(r.pos));
  const graphs::Counts s = graphs::symbolic(c.pattern, r.pos);
  EXPECT_EQ(r.nnz, s.nnz);
  EXPECT_DOUBLE_EQ(r.ops, s.ops);
  if (c.two_levels) {
    int maxFirst = -1, minSecond = c.pattern.n;
    for (int i = 0; i < c.pattern.n; ++i) {
      if (level[i] == -1) maxFirst = std::max(maxFirst, r.pos[i]);
      else minSecond = std::min(minSecond, r.pos[i]);
    }
    EXPECT_LT(maxFirst, minSecond);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, AmdCounts,
    ::testing::Values(CountCase{"Path", graphs::path(200), false},
                      CountCase{"Grid", graphs::grid2d(25, 30), false},
                      CountCase{"Grid3d", graphs::grid3d(8), false},
                      CountCase{"RandomSparse", graphs::random(600, 3, 11), false},
                      CountCase{"RandomDenser", graphs::random(400, 12, 12), false},
                      CountCase{"GridTwoLevels", graphs::grid2d(20, 20), true},
                      CountCase{"RandomTwoLevels", graphs::random(500, 6, 13), true}),
    [](const auto& info) { return info.param.name; });

// Without edges every level-1 node is ordered in index order during the set-up
// (one operation each, no nonzeros); level-2 nodes follow in the level loop.
TEST_F(Amd, PatternWithoutEdges) {
  const graphs::Pattern p = graphs::from_edges(6, {});
  const AmdResult r = order(menv(), nullptr, p, {-2, -1, -1, -2, -1, -3});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.nnz, 0);
  EXPECT_EQ(r.ops, 6);
  EXPECT_EQ(r.pos[1], 0);
  EXPECT_EQ(r.pos[2], 1);
  EXPECT_EQ(r.pos[4], 2);
  EXPECT_EQ(r.pos[5], 5);
  EXPECT_TRUE(graphs::is_permutation(r.pos));
}

// A star of 150 nodes: the centre's degree 149 exceeds the threshold max(100,
// min(99, 122)) = 100, so it leaves the lists and ends its level, adding n - 1; the
// leaves become isolated and go first. A level-2 node follows the dense level-1 centre.
TEST_F(Amd, DenseNodeEndsItsLevel) {
  std::vector<std::pair<int, int>> e;
  for (int i = 1; i < 150; ++i) e.push_back({0, i});
  const graphs::Pattern p = graphs::from_edges(151, e);  // node 150 isolated
  std::vector<int> level = all_level1(151);
  level[150] = -2;
  const AmdResult r = order(menv(), nullptr, p, level);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.pos[0], 149);
  EXPECT_EQ(r.pos[150], 150);
  EXPECT_EQ(r.nnz, 150);
  EXPECT_EQ(r.ops, 150);  // 149 isolated leaves and the level-2 node; dense adds none
  EXPECT_TRUE(graphs::is_permutation(r.pos));
}

// Nodes 1 and 2 are adjacent to each other and to 0 and 3. Eliminating 0 leaves both
// with the list [element 0, variable 3]: one supervariable at consecutive positions.
// The chain 3 - 4 - 5 - 6 keeps 3 from being taken first.
TEST_F(Amd, IdenticalListsFormSupervariable) {
  const graphs::Pattern p =
      graphs::from_edges(7, {{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {3, 6}});
  const AmdResult r = order(menv(), nullptr, p, all_level1(7));
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.pos[0], 0);
  EXPECT_EQ(std::abs(r.pos[1] - r.pos[2]), 1);
  const graphs::Counts s = graphs::symbolic(p, r.pos);
  EXPECT_EQ(r.nnz, s.nnz);
  EXPECT_DOUBLE_EQ(r.ops, s.ops);
}

// Without a model nothing is drawn: two different random states (and a non-zero
// Seed on the environment) give the same order; the input is left unchanged.
TEST_F(Amd, WithoutModelIgnoresRandomState) {
  set_int("Seed", 5);
  const graphs::Pattern p = graphs::random(300, 5, 21);
  const graphs::Pattern copy = p;
  std::uint64_t s1 = 1, s2 = 987654321;
  const AmdResult a = order(menv(), nullptr, p, all_level1(p.n), &s1);
  const AmdResult b = order(menv(), nullptr, p, all_level1(p.n), &s2);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(a.pos, b.pos);
  EXPECT_EQ(s1, 1u);
  EXPECT_EQ(p.adj, copy.adj);
  // With the model and a non-zero Seed the lists are filled in drawn order.
  std::uint64_t s3 = 1;
  const AmdResult c = order(menv(), model(), p, all_level1(p.n), &s3);
  ASSERT_EQ(c.rc, 0);
  EXPECT_NE(s3, 1u);
  EXPECT_TRUE(graphs::is_permutation(c.pos));
  EXPECT_EQ(c.nnz, graphs::symbolic(p, c.pos).nnz);
}

// A work limit reached during the run stops it with the model's status.
TEST_F(Amd, LimitStopsWithStatus) {
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "WorkLimit", 1e-9), 0);
  const graphs::Pattern p = graphs::grid2d(20, 20);
  WorkTimer work{0, -1, 0, 0};
  model()->Status = 1;
  std::vector<int> mark(static_cast<std::size_t>(p.n));
  std::vector<int> level = all_level1(p.n);
  std::int64_t nnz = 0;
  double ops = 0;
  ASSERT_EQ(baramd_order(menv(), model(), p.n, p.start.data(), p.adj.data(), mark.data(),
                         level.data(), &nnz, &ops, nullptr, 1, nullptr, nullptr, &work),
            0);
  EXPECT_EQ(model()->Status, 16);
}

}  // namespace
