// Set-up detections on models built by hand: columns defined by an equation, branch
// sets (a chain of 10 binaries is one; 9 are not), and the aggregation length that
// chains of flow rows give.
#include <string>
#include <vector>

#include "mip/tree.h"
#include "mip/tree_detect.h"
#include "mip_fixture.h"

namespace {

class Detect : public MipTest {
 protected:
  void make(const std::vector<double>& lb, const std::vector<double>& ub, const std::string& types) {
    const int n = static_cast<int>(lb.size());
    ASSERT_EQ(QRXnewmodel(env_, &model_, "d", n, nullptr, const_cast<double*>(lb.data()),
                          const_cast<double*>(ub.data()), const_cast<char*>(types.c_str()), nullptr),
              0);
    types_ = types;
  }
  void row(const std::vector<int>& ind, const std::vector<double>& val, char sense, double rhs) {
    ASSERT_EQ(QRXaddconstr(model_, static_cast<int>(ind.size()), const_cast<int*>(ind.data()),
                           const_cast<double*>(val.data()), sense, rhs, nullptr),
              0);
  }
  const ModelData* data() {
    EXPECT_EQ(QRXupdatemodel(model_), 0);
    return model()->Data;
  }
  std::string types_;
};

struct DefinedCase {
  const char* name;
  std::string types;
  std::vector<double> coef;
  int defined;  // -1 none
};
class DefinedColumn : public Detect, public ::testing::WithParamInterface<DefinedCase> {};

TEST_P(DefinedColumn, TheUnitColumnOfAZeroEquation) {
  const DefinedCase& c = GetParam();
  const int n = static_cast<int>(c.coef.size());
  make(std::vector<double>(n, 0.0), std::vector<double>(n, 4.0), c.types);
  std::vector<int> ind;
  for (int j = 0; j < n; ++j) ind.push_back(j);
  row(ind, c.coef, '=', 0.0);
  std::vector<int> cols, rows;
  ASSERT_EQ(tree_detect_defined_columns(data(), types_.c_str(), &cols, &rows), 0);
  if (c.defined < 0) {
    EXPECT_TRUE(cols.empty());
    return;
  }
  ASSERT_EQ(cols.size(), 1u);
  EXPECT_EQ(cols[0], c.defined);
  EXPECT_EQ(rows[0], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DefinedColumn,
    ::testing::Values(DefinedCase{"x_minus_y", "CC", {1, -1}, 0}, DefinedCase{"two_x_minus_y", "CC", {2, -1}, 1},
                      DefinedCase{"integer_beside_continuous", "IC", {1, -1}, 1},
                      DefinedCase{"two_plus_ones", "CCC", {1, 1, -2}, -1},
                      // x1 + x2 - x3 - x4 = 0 over [0, 4]: balanced, but the widest column's
                      // range (4) is not the largest activity (8).
                      DefinedCase{"balanced", "CCCC", {1, 1, -1, -1}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

class BranchSet : public Detect, public ::testing::WithParamInterface<int> {};

// A chain of k binaries b_0 .. b_{k-1} with sum b = 1 and linking rows
// z_t - b_{t-1} - b_t <= 0 at every boundary t = 0 .. k.
TEST_P(BranchSet, TenLinkedBinariesInAChainAreASetNineAreNot) {
  const int k = GetParam();
  std::string types(static_cast<std::size_t>(k), 'B');
  types += std::string(static_cast<std::size_t>(k + 1), 'C');
  std::vector<double> lb(types.size(), 0.0), ub(types.size(), 1.0);
  make(lb, ub, types);
  std::vector<int> all;
  for (int j = 0; j < k; ++j) all.push_back(j);
  row(all, std::vector<double>(static_cast<std::size_t>(k), 1.0), '=', 1.0);
  for (int t = 0; t <= k; ++t) {
    std::vector<int> ind{k + t};
    std::vector<double> val{1.0};
    if (t > 0) ind.push_back(t - 1), val.push_back(-1.0);
    if (t < k) ind.push_back(t), val.push_back(-1.0);
    row(ind, val, '<', 0.0);
  }
  std::vector<int> starts, members;
  ASSERT_EQ(tree_detect_branch_sets(data(), types_.c_str(), &starts, &members), 0);
  if (k < 10) {
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_TRUE(members.empty());
    return;
  }
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(static_cast<int>(members.size()), k);
  for (int j = 0; j < k; ++j) EXPECT_EQ(members[static_cast<std::size_t>(j)], j);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BranchSet, ::testing::Values(9, 10, 12));

// Chains x_0 - x_1 = 0, x_1 - x_2 = 0, ... over continuous columns, then single rows
// y <= 5 up to the row count, and one binary. A walk covers a chain's rows; half the
// longest chain, at most 10, becomes the aggregation length when CutAggPasses is -1,
// the model has 200 rows or more and 100 of them are chain rows.
struct ChainCase {
  const char* name;
  int chains, length, rows, param, expected;
};
class AggregationLength : public Detect, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(AggregationLength, HalfTheLongestChain) {
  const ChainCase& c = GetParam();
  const int chain_cols = c.chains * (c.length + 1);
  const int filler = c.rows - c.chains * c.length;
  const int n = chain_cols + filler + 1;
  std::vector<double> lb(static_cast<std::size_t>(n), 0.0), ub(static_cast<std::size_t>(n), 10.0);
  std::string types(static_cast<std::size_t>(n), 'C');
  types.back() = 'B';
  ub.back() = 1.0;
  make(lb, ub, types);
  for (int k = 0; k < c.chains; ++k)
    for (int p = 0; p < c.length; ++p) {
      const int j = k * (c.length + 1) + p;
      row({j, j + 1}, {1, -1}, '=', 0.0);
    }
  for (int k = 0; k < filler; ++k) row({chain_cols + k, n - 1}, {1, 1}, '<', 5.0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "CutAggPasses", c.param), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
  EXPECT_EQ(s->cut.agg_passes, c.expected);
  tree_free_mip_state(menv(), &s);
}

INSTANTIATE_TEST_SUITE_P(Cases, AggregationLength,
                         ::testing::Values(ChainCase{"long_chain", 1, 120, 200, -1, 10},
                                           ChainCase{"short_chains", 8, 15, 200, -1, 7},
                                           ChainCase{"few_rows", 1, 120, 199, -1, -1},
                                           ChainCase{"few_chain_rows", 9, 11, 200, -1, -1},
                                           ChainCase{"chains_of_ten", 10, 10, 200, -1, -1},
                                           ChainCase{"set_by_user", 1, 120, 200, 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
