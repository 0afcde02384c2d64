// The global domain of a MIP state is propagated over the model's rows at set-up.
#include <vector>

#include "mip/boundset.h"
#include "mip_fixture.h"

namespace {

struct DomainCase {
  const char* name;
  std::vector<int> at_one;  // binaries of K1 whose lower bound is raised to 1
  int infeasible;
  double ub4;               // x4's upper bound in the domain
};

class DomainCases : public MipTest, public ::testing::WithParamInterface<DomainCase> {};

TEST_P(DomainCases, SetUpPropagatesTheKnapsackRow) {
  const DomainCase& c = GetParam();
  k1();
  for (int j : c.at_one) ASSERT_EQ(QRXsetdblattrelement(model_, "LB", j, 1.0), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
  EXPECT_EQ(boundset_is_infeasible(s->domain), c.infeasible);
  if (!c.infeasible) {
    // 4x1 + 6x2 + 3x3 + 5x4 <= 10: with x2 = 1 the room 4 is below x4's 5.
    EXPECT_EQ(tree_local_upper_bounds(s)[3], c.ub4);
    EXPECT_EQ(tree_local_upper_bounds(s)[0], 1.0);
  }
  tree_free_mip_state(menv(), &s);
}

INSTANTIATE_TEST_SUITE_P(K1, DomainCases,
                         ::testing::Values(DomainCase{"free", {}, 0, 1.0}, DomainCase{"x2_set", {1}, 0, 0.0},
                                           DomainCase{"overfull", {0, 1, 2}, 1, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
