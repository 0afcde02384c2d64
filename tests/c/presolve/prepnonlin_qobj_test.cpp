// The expansion of a nonconvex presolved objective over small integers: diagonal binary
// terms into the linear objective, candidates expanded into one binary per nonzero value
// with x = sum v z_v and a choose-at-most-one row, refusals that leave the model as it
// was. Each case worked by hand.
#include <gtest/gtest.h>

#include <vector>

#include "model/model.h"
#include "prep_fixture.h"
#include "presolve/prepnonlin.h"
#include "quorix_c.h"

namespace {

class ExpandTest : public preptest::PrepTest {
 protected:
  void SetUp() override {
    PrepTest::SetUp();
    ASSERT_EQ(QRXnewmodel(env_, &user_, "u", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(QRXnewmodel(env_, &pre_, "p", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    QRXfreemodel(pre_);
    QRXfreemodel(user_);
    PrepTest::TearDown();
  }
  SolverModel* pm() const { return reinterpret_cast<SolverModel*>(pre_); }
  // The presolved model: columns, objective c, diagonal terms q (q x^2 in the user's
  // objective), hung on the user's model for the call.
  int expand(std::vector<double> lb, std::vector<double> ub, std::vector<char> type, std::vector<double> c,
             std::vector<int> qi, std::vector<int> qj, std::vector<double> q) {
    EXPECT_EQ(QRXaddvars(pre_, static_cast<int>(lb.size()), 0, nullptr, nullptr, nullptr, c.data(), lb.data(),
                         ub.data(), type.data(), nullptr),
              0);
    EXPECT_EQ(QRXaddqpterms(pre_, static_cast<int>(q.size()), qi.data(), qj.data(), q.data()), 0);
    EXPECT_EQ(QRXupdatemodel(pre_), 0);
    auto* u = reinterpret_cast<SolverModel*>(user_);
    u->Presolved = pm();
    const int rc = prepnonlin_expand_q_integers(u, nullptr);
    u->Presolved = nullptr;
    return rc;
  }
  std::vector<double> obj() const {
    const ModelData* d = pm()->Data;
    return std::vector<double>(d->Obj, d->Obj + d->NumVars);
  }
  QRXmodel* user_ = nullptr;
  QRXmodel* pre_ = nullptr;
};

TEST_F(ExpandTest, DiagonalBinariesBecomeLinear) {
  // -3 b0^2 + 2 b1^2 + x with x a candidate in [0, 1]: all three squares are linear.
  ASSERT_EQ(expand({0, 0, 0}, {1, 1, 1}, {'B', 'B', 'I'}, {1, 0, 0}, {0, 1, 2}, {0, 1, 2}, {-3, 2, -1}), 0);
  const ModelData* d = pm()->Data;
  EXPECT_EQ(d->NumQNZs, 0);
  EXPECT_EQ(d->NumVars, 3);  // the [0, 1] candidate gets no binaries
  EXPECT_EQ(obj(), (std::vector<double>{-2, 2, -1}));
  EXPECT_EQ(d->VType[2], 'I');
}

TEST_F(ExpandTest, NegativeContinuousSquareRefusedUnchanged) {
  ASSERT_EQ(expand({0, 0}, {1, 4}, {'I', 'C'}, {1, 2}, {0, 1}, {0, 1}, {1, -1}), QRX_ERROR_Q_NOT_PSD);
  const ModelData* d = pm()->Data;
  EXPECT_EQ(d->NumQNZs, 2);
  EXPECT_EQ(obj(), (std::vector<double>{1, 2}));
  EXPECT_EQ(d->VType[0], 'I');
  EXPECT_EQ(d->NumVars, 2);
}

TEST_F(ExpandTest, NoCandidateBeyondHundred) {
  EXPECT_EQ(expand({0}, {101}, {'I'}, {0}, {0}, {0}, {-1}), QRX_ERROR_Q_NOT_PSD);
  EXPECT_EQ(pm()->Data->NumQNZs, 1);
}

struct RangeCase {
  const char* name;
  double lb, ub;
  std::vector<double> values;  // of the binaries, in order
  char one_sense;
};
class ExpandRanges : public ExpandTest, public ::testing::WithParamInterface<RangeCase> {};

// -x^2 (user term, q = -2 stored) over the range: binaries z_v with cost -v^2 (the
// collected -1 times v^2), the rows sum v z_v - x = 0 and sum z_v (one_sense) 1.
TEST_P(ExpandRanges, OneBinaryPerNonzeroValue) {
  const RangeCase& c = GetParam();
  ASSERT_EQ(expand({c.lb}, {c.ub}, {'I'}, {0.5}, {0}, {0}, {-1}), 0);
  const ModelData* d = pm()->Data;
  const int k = static_cast<int>(c.values.size());
  ASSERT_EQ(d->NumVars, 1 + k);
  EXPECT_EQ(d->NumQNZs, 0);
  EXPECT_EQ(d->VType[0], 'I');
  EXPECT_DOUBLE_EQ(d->Obj[0], 0.5);
  for (int t = 0; t < k; ++t) {
    EXPECT_EQ(d->VType[1 + t], 'B');
    EXPECT_DOUBLE_EQ(d->Obj[1 + t], -c.values[t] * c.values[t]);
    double a = 0;
    ASSERT_EQ(QRXgetcoeff(pre_, 0, 1 + t, &a), 0);
    EXPECT_DOUBLE_EQ(a, c.values[t]);
    ASSERT_EQ(QRXgetcoeff(pre_, 1, 1 + t, &a), 0);
    EXPECT_DOUBLE_EQ(a, 1.0);
  }
  double a = 0;
  ASSERT_EQ(QRXgetcoeff(pre_, 0, 0, &a), 0);
  EXPECT_DOUBLE_EQ(a, -1.0);
  char sense[2];
  double rhs[2];
  ASSERT_EQ(QRXgetcharattrarray(pre_, "Sense", 0, 2, sense), 0);
  ASSERT_EQ(QRXgetdblattrarray(pre_, "RHS", 0, 2, rhs), 0);
  EXPECT_EQ(sense[0], '=');
  EXPECT_DOUBLE_EQ(rhs[0], 0.0);
  EXPECT_EQ(sense[1], c.one_sense);
  EXPECT_DOUBLE_EQ(rhs[1], 1.0);
}

INSTANTIATE_TEST_SUITE_P(Ranges, ExpandRanges,
                         ::testing::Values(RangeCase{"ThreeToFive", 3, 5, {3, 4, 5}, '='},
                                           RangeCase{"ZeroToThree", 0, 3, {1, 2, 3}, '<'},
                                           RangeCase{"MinusOneToTwo", -1, 2, {-1, 1, 2}, '<'}),
                         [](const ::testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });

// A fixed candidate's square is a constant: -x^2 at x = 3 adds -9 to the objective.
TEST_F(ExpandTest, FixedCandidateSquareIsAConstant) {
  ASSERT_EQ(expand({3, 0}, {3, 2}, {'I', 'I'}, {1, 0}, {0, 1}, {0, 1}, {-1, -1}), 0);
  double con = 0;
  ASSERT_EQ(QRXgetdblattr(pre_, "ObjCon", &con), 0);
  EXPECT_DOUBLE_EQ(con, -9.0);
  EXPECT_DOUBLE_EQ(pm()->Data->Obj[0], 1.0);
}

}  // namespace
