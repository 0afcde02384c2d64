// Vertex separator: over seeded graphs no edge joins the two sides; the coarsening
// stops at the first level below 100 nodes; wave 3 matches differently.
#include <string>
#include <vector>

#include "barrier/barsep.h"
#include "barrier_fixture.h"
#include "graphs.h"

namespace {

struct SepCase {
  std::string name;
  graphs::Pattern pattern;
};

class Separator : public BarrierTest, public ::testing::WithParamInterface<SepCase> {};

TEST_P(Separator, NoEdgeJoinsTheSides) {
  const graphs::Pattern& p = GetParam().pattern;
  for (int wave = 0; wave < 5; ++wave) {
    std::uint64_t rand = 17 + wave;
    std::vector<int> flags(static_cast<std::size_t>(p.n), -1);
    ASSERT_EQ(barorder_second_method(menv(), p.n, p.start.data(), p.adj.data(), flags.data(), wave,
                                     &rand, nullptr),
              0);
    int count[3] = {0, 0, 0};
    for (int i = 0; i < p.n; ++i) {
      ASSERT_GE(flags[i], 0);
      ASSERT_LE(flags[i], 2);
      ++count[flags[i]];
      if (flags[i] == 2) continue;
      for (std::int64_t q = p.start[i]; q < p.start[i + 1]; ++q)
        ASSERT_NE(flags[p.adj[q]], 1 - flags[i]) << "edge " << i << "-" << p.adj[q];
    }
    // A useful split: both sides hold nodes and the separator is a small share.
    EXPECT_GT(count[0], 0);
    EXPECT_GT(count[1], 0);
    EXPECT_LT(count[2], p.n / 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Graphs, Separator,
                         ::testing::Values(SepCase{"Grid", graphs::grid2d(40, 50)},
                                           SepCase{"Grid3d", graphs::grid3d(12)},
                                           SepCase{"Path", graphs::path(1000)},
                                           SepCase{"Random", graphs::random(1500, 4, 5)}),
                         [](const auto& info) { return info.param.name; });

using SeparatorTraceTest = BarrierTest;

// Each coarsening about halves a path: 1000, 500, 250, 125, 63 - the first level
// below 100 is the last. A graph already below 100 nodes is still coarsened once.
TEST_F(SeparatorTraceTest, CoarseningStopsBelowHundred) {
  for (int n : {1000, 60}) {
    const graphs::Pattern p = graphs::path(n);
    std::vector<int> flags(static_cast<std::size_t>(n));
    std::uint64_t rand = 3;
    SeparatorTrace t{};
    ASSERT_EQ(barsep_split(menv(), n, p.start.data(), p.adj.data(), flags.data(), 0, &rand, nullptr, &t), 0);
    ASSERT_GE(t.levels, 2);
    EXPECT_LT(t.nodes[t.levels - 1], 100);
    for (int l = 1; l < t.levels - 1; ++l) EXPECT_GE(t.nodes[l], 100) << l;
    EXPECT_LT(t.nodes[1], n);
  }
}

// The same random state gives the same matching in waves 0 to 2 and 4, and a
// different one in wave 3 (first unmatched neighbour instead of least degree).
TEST_F(SeparatorTraceTest, WaveThreeMatchesDifferently) {
  const graphs::Pattern p = graphs::random(800, 6, 9);
  auto matching = [&](int wave) {
    std::vector<int> flags(static_cast<std::size_t>(p.n));
    std::uint64_t rand = 42;
    SeparatorTrace t{};
    EXPECT_EQ(barsep_split(menv(), p.n, p.start.data(), p.adj.data(), flags.data(), wave, &rand,
                           nullptr, &t),
              0);
    return t.first_matching;
  };
  const std::uint64_t w0 = matching(0);
  EXPECT_EQ(matching(1), w0);
  EXPECT_EQ(matching(4), w0);
  EXPECT_NE(matching(3), w0);
}

// On unions of small cliques a sweep pulls nodes that had moved back into the
// separator, so it records more pulls than the level has nodes; the sides stay apart.
TEST_F(SeparatorTraceTest, RepeatedPullsKeepSidesApart) {
  const graphs::Pattern p = graphs::cliques(300, 4, 1);
  std::vector<int> flags(300);
  std::uint64_t rand = 1;
  SeparatorTrace t{};
  ASSERT_EQ(barsep_split(menv(), p.n, p.start.data(), p.adj.data(), flags.data(), 0, &rand, nullptr, &t), 0);
  EXPECT_EQ(t.repulled, 1);
  for (int i = 0; i < p.n; ++i) {
    if (flags[i] == 2) continue;
    for (std::int64_t q = p.start[i]; q < p.start[i + 1]; ++q) ASSERT_NE(flags[p.adj[q]], 1 - flags[i]);
  }
}

}  // namespace
