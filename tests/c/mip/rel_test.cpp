// The LP algorithms of relaxations: one row per branch of the choice, with the size
// thresholds of the automatic first solve met exactly and missed by one.
#include <gtest/gtest.h>

#include "mip/rel.h"

namespace {

struct Case {
  const char* name;
  RelAlgoInputs in;
  // Expected outputs, compared exactly: first for the first solve, later for the solves after it.
  int first, later;
};

// The default sizes stay below both size thresholds, so lin_auto_small gets 1 from method -1.
RelAlgoInputs linear(int method, int node_method, int threads = 4, long nz = 100, int rows = 10, int cols = 10) {
  return RelAlgoInputs{0, 0, 1, method, node_method, threads, nz, rows, cols};
}
RelAlgoInputs qp(int method, int node_method, int mip = 1) {
  return RelAlgoInputs{0, 1, mip, method, node_method, 4, 100, 10, 10};
}

// The qcp row is spelled out because both helpers leave the first flag at 0. With 4 threads,
// 2000000 nonzeros at 20000 rows and columns give 4 and one nonzero fewer gives 5; 100000 at 10000
// by 10000 still gives 5, one column fewer 1.
const Case kCases[] = {
    {"qcp", {1, 0, 1, 1, 1, 4, 100, 10, 10}, 2, 2},
    {"qp_node2_primal", qp(0, 2), 0, 2},
    {"qp_node2_dcs", qp(5, 2), 1, 2},
    {"qp_node2_auto", qp(-1, 2), 2, 2},
    {"qp_auto_mip", qp(-1, -1), 1, 1},
    {"qp_auto_continuous", qp(-1, 0, 0), 2, 0},
    {"qp_dual", qp(1, 1), 1, 1},
    {"lin_concurrent_one_thread", linear(3, -1, 1), 1, 1},
    {"lin_concurrent", linear(4, 0), 4, 0},
    {"lin_auto_small", linear(-1, 2), 1, 2},
    {"lin_auto_huge", linear(-1, -1, 4, 2000000, 20000, 20000), 4, 1},
    {"lin_auto_huge_minus_one", linear(-1, -1, 4, 1999999, 20000, 20000), 5, 1},
    {"lin_auto_large", linear(-1, -1, 4, 100000, 10000, 10000), 5, 1},
    {"lin_auto_large_narrow", linear(-1, -1, 4, 100000, 10000, 9999), 1, 1},
    {"lin_barrier", linear(2, 1), 2, 1},
};

class RelAlgorithms : public ::testing::TestWithParam<Case> {};

TEST_P(RelAlgorithms, Choice) {
  const Case& c = GetParam();
  // No row expects -9, so an output left unwritten fails its check.
  int first = -9, later = -9;
  rel_choose_algorithms(c.in, &first, &later);
  EXPECT_EQ(first, c.first);
  EXPECT_EQ(later, c.later);
}

// GoogleTest needs these names unique, with only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, RelAlgorithms, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
